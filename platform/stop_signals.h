#pragma once

namespace tervalo {

// A stop asked of the program by SIGTERM (systemd, shutdown), SIGINT or SIGHUP: thrown through a
// run so that it cleans up, and deliberately no std::exception, so that no step that reports
// failures and goes on can swallow it.
struct Interrupted {
    int signal;
};

// From now on SIGTERM, SIGINT and SIGHUP only record that a stop was asked; the program decides
// where to stop. Call once, early, before any thread starts.
void watchStopSignals();

// The stop signal caught so far, or 0.
int stopSignal();

// Throws Interrupted when a stop signal was caught.
void throwIfStopped();

// Readable once a stop signal was caught, so an event loop can notice it; -1 before
// watchStopSignals().
int stopSignalDescriptor();

}  // namespace tervalo
