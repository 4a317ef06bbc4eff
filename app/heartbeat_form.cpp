#include "app/heartbeat_form.h"

#include <exception>

#include <QFileInfo>

#include "platform/interrupted.h"

namespace tervalo {

namespace {

// The stop signal the system has caught, or 0.
int stopOf(RunSystem& system) {
    try {
        system.checkStop();
    } catch (const Interrupted& stop) {
        return stop.signal;
    }
    return 0;
}

}  // namespace

HeartbeatForm::HeartbeatForm(FormView& window, const Configuration& configuration, RunSystem& system)
    : window_(window),
      system_(system),
      heartbeat_(
          configuration.monitor.url, configuration.tickets.caFile,
          [&window](const QString& line) { window.appendLogLine(line); },
          [&system] { return stopOf(system); }),
      startedMs_(system.monotonicMs()),
      failuresLeaving_(std::uncaught_exceptions()) {
    heartbeat_.start();
}

HeartbeatForm::~HeartbeatForm() {
    // The end ping reports every way out, a failure that leaves the run included; its own troubles
    // are its run-log line, and nothing leaves here.
    try {
        if (summary_ && std::uncaught_exceptions() == failuresLeaving_)
            heartbeat_.succeeded(*summary_);
        else
            heartbeat_.failed(runLog_);
    } catch (...) {
    }
}

void HeartbeatForm::archiveWritten(const QString& path, std::uint64_t totalRows) {
    const QFileInfo archive(path);
    summary_ =
        successSummary(archive.fileName(), archive.size(), totalRows, system_.monotonicMs() - startedMs_);
}

void HeartbeatForm::appendLogLine(const QString& line) {
    runLog_.append(line);
    window_.appendLogLine(line);
}

}  // namespace tervalo
