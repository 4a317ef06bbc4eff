#pragma once

#include <cstdint>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "app/form_controller.h"
#include "backup/backup_run.h"
#include "backup/dump_command.h"
#include "config/configuration.h"
#include "platform/mysql_connection.h"
#include "platform/run_system.h"

namespace tervalo {

class TicketClient;

// Wires the program and owns its state: the loaded configuration, the server file's lines, the
// connection `erp` and whether the last run wrote its archive. Show loads the configuration, then
// runs the backup; Confirm runs it again with whatever configuration is loaded. A run holds the
// program folder's lock, sends the tickets that waited, keeps the tickets that cannot be sent, and
// pings the monitor at its start and end (HeartbeatForm).
class BackupController : public FormController {
public:
    // The real collaborators: statements over `erp`, mysqldump, the system, tickets over HTTPS.
    // `programFolder` ends with "/".
    // `tuning` comes from the program's start and holds for every run.
    explicit BackupController(QString programFolder, RunTuning tuning = {});
    // The run's collaborators from outside (tests); `erp` still receives the loaded settings.
    BackupController(QString programFolder, StatementRunner& qaux, DumpRunner& dumper, RunSystem& system,
                     TicketClient& tickets, RunTuning tuning = {});

    void FormShow(FormView& form) override;
    void btnConfirmarClick(FormView& form) override;
    // 128 + the signal's number after a run stopped by a signal.
    int exitStatus() const override { return stoppedBy_ != 0 ? 128 + stoppedBy_ : archiveWritten_ ? 0 : 1; }

    const Configuration& configuration() const { return configuration_; }
    const QStringList& serverFileLines() const { return serverFileLines_; }
    const Connection& connection() const { return erp_; }

private:
    void executarbackup(FormView& form);
    // Keeps the run in backup/'s state file and, with METRICAS, writes the metrics; a failure of
    // either is one run-log line, never a changed outcome.
    void recordOutcome(FormView& form, const QString& firstFailure, const QDateTime& started,
                       std::int64_t durationMs, const QDate& day, std::uint64_t rows);

    QString programFolder_;
    RunTuning tuning_;
    Configuration configuration_;
    QStringList serverFileLines_;
    bool archiveWritten_ = false;
    int stoppedBy_ = 0;

    Connection erp_;
    PosixRunSystem posix_;
    MysqldumpRunner mysqldump_{erp_, posix_};
    StatementRunner& qaux_;
    DumpRunner& dumper_;
    RunSystem& system_;
    TicketClient* tickets_;  // null: a client over HTTPS with the loaded settings, per run
};

}  // namespace tervalo
