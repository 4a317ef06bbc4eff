#pragma once

#include <QString>

#include "platform/run_system.h"
#include "restore/restore_arguments.h"

namespace tervalo {

// Restores (or drills) as asked, writing what it does to standard output, progress and errors to
// standard error. program is how to start tervalo-restore again (shown in the undo command).
// The stop signal, the pauses and the clock are system's: a stop signal N (with the real system,
// once watchStopSignals() has run) ends it after cleaning up, with 128 + N. Returns the exit status.
int runRestore(const RestoreRequest& request, const QString& program, RunSystem& system);

}  // namespace tervalo
