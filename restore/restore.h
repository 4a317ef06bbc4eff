#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>

#include "platform/run_system.h"
#include "restore/restore_arguments.h"

namespace tervalo {

// Restores (or drills) as asked, writing what it does to standard output, progress and errors to
// standard error. program is how to start tervalo-restore again (shown in the undo command).
// The stop signal, the pauses and the clock are system's: a stop signal N (with the real system,
// once watchStopSignals() has run) ends it after cleaning up, with 128 + N. Returns the exit status.
// report, when given, hears the outcome of a drill that ran (passed or failed); not of one that
// bad arguments, missing server programs or a stop signal ended.
struct DrillOutcome;
using DrillReport = std::function<void(const DrillOutcome&)>;
int runRestore(const RestoreRequest& request, const QString& program, RunSystem& system,
               const DrillReport& report = {});

// How a drill went, for whoever records or reports it.
struct DrillOutcome {
    QDateTime moment;  // when it began
    bool passed = false;
    QString archive;                       // the archive's path
    std::optional<double> restoreSeconds;  // how long the load took, once it was loaded
    QString reason;                        // why it failed, its lines on standard error; empty if passed
};

}  // namespace tervalo
