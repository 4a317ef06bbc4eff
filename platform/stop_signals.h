#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "platform/interrupted.h"

namespace tervalo {

// From now on SIGTERM, SIGINT and SIGHUP only record that a stop was asked; the program decides
// where to stop. Call once, early, before any thread starts.
void watchStopSignals();

// The bound on how long a stop may take: once a stop signal is caught, the process ends with status
// 128 + its number after `grace`, whatever it is doing then (a step that cannot notice the stop, such as
// a database statement that waits), after writing `line` with %1 replaced by the signal's number to
// standard output. A program that ends on its own before then is not affected. Call once, after
// watchStopSignals().
void endAfterStop(std::chrono::milliseconds grace, const QString& line);

// The stop signal caught so far, or 0.
int stopSignal();

// The stop signal asked so far, or 0: stopSignal() in the program, anything in tests.
using StopRequested = std::function<int()>;

// Throws Interrupted when a stop signal was caught.
void throwIfStopped();

// Readable once a stop signal was caught, so an event loop can notice it; -1 before
// watchStopSignals().
int stopSignalDescriptor();

}  // namespace tervalo
