#pragma once

#include <QString>

#include "restore/restore_arguments.h"

namespace tervalo {

// Restores (or drills) as asked, writing what it does to standard output, progress and errors to
// standard error. program is how to start tervalo-restore again (shown in the undo command).
// Expects watchStopSignals() to have run: a stop signal N ends it after cleaning up, with 128 + N.
// Returns the exit status.
int runRestore(const RestoreRequest& request, const QString& program);

}  // namespace tervalo
