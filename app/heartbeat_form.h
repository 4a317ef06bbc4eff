#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "app/form_controller.h"
#include "config/configuration.h"
#include "platform/run_system.h"
#include "tickets/heartbeat.h"

namespace tervalo {

// The window as a run that holds its folder's lock writes to it, with the monitor (ERP.INI [MONITOR]
// URL) listening: everything goes on to the window, and the run log's lines are kept. Made, it pings
// the run's start; destroyed, its end: the success ping with the archive's summary once told of the
// archive (and no failure leaving the run), otherwise the fail ping with the run log's lines. Pings
// never change the run's outcome.
class HeartbeatForm : public FormView {
public:
    HeartbeatForm(FormView& window, const Configuration& configuration, RunSystem& system);
    ~HeartbeatForm() override;
    HeartbeatForm(const HeartbeatForm&) = delete;
    HeartbeatForm& operator=(const HeartbeatForm&) = delete;

    // The run wrote the archive at `path`, whose dump had `totalRows` rows.
    void archiveWritten(const QString& path, std::uint64_t totalRows);

    void appendLogLine(const QString& line) override;
    void setProgressPosition(double position) override { window_.setProgressPosition(position); }
    void setProgressMaximum(double maximum) override { window_.setProgressMaximum(maximum); }
    void advanceProgress() override { window_.advanceProgress(); }
    void pumpMessages() override { window_.pumpMessages(); }
    void disableConfirm() override { window_.disableConfirm(); }
    void closeWindow() override { window_.closeWindow(); }
    void setListBox1Lines(const QStringList& lines) override { window_.setListBox1Lines(lines); }

private:
    FormView& window_;
    RunSystem& system_;
    Heartbeat heartbeat_;
    QStringList runLog_;
    std::int64_t startedMs_;
    int failuresLeaving_;  // the exceptions under way when it was made
    std::optional<QString> summary_;
};

}  // namespace tervalo
