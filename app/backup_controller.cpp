#include "app/backup_controller.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>

#include "app/heartbeat_form.h"
#include "backup/archive_name.h"
#include "backup/backup_run.h"
#include "backup/folder_metrics.h"
#include "backup/folder_state.h"
#include "backup/folder_summary.h"
#include "dump/archive_manifest.h"
#include "platform/failure.h"
#include "platform/stop_signals.h"
#include "tickets/ticket_client.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {

namespace {

// The window as the run sees it, keeping the first run-log line that reports an error (one that
// starts with "Erro": the dump's, the compression's, a ticket's, a clean-up's).
class FailureWatch : public RunWindow {
public:
    explicit FailureWatch(FormView& form) : form_(form) {}

    const QString& firstFailure() const { return firstFailure_; }
    void noteFailure(const QString& line) {
        if (firstFailure_.isEmpty()) firstFailure_ = line;
    }

    void appendLogLine(const QString& line) override {
        if (line.startsWith(QStringLiteral("Erro"))) noteFailure(line);
        form_.appendLogLine(line);
    }
    void setProgressPosition(double position) override { form_.setProgressPosition(position); }
    void setProgressMaximum(double maximum) override { form_.setProgressMaximum(maximum); }
    void advanceProgress() override { form_.advanceProgress(); }
    void pumpMessages() override { form_.pumpMessages(); }
    void disableConfirm() override { form_.disableConfirm(); }
    void closeWindow() override { form_.closeWindow(); }

private:
    FormView& form_;
    QString firstFailure_;
};

}  // namespace

BackupController::BackupController(QString programFolder, RunTuning tuning)
    : programFolder_(std::move(programFolder)),
      tuning_(std::move(tuning)),
      qaux_(erp_),
      dumper_(mysqldump_),
      system_(posix_),
      tickets_(nullptr) {}

BackupController::BackupController(QString programFolder, StatementRunner& qaux, DumpRunner& dumper,
                                   RunSystem& system, TicketClient& tickets, RunTuning tuning)
    : programFolder_(std::move(programFolder)),
      tuning_(std::move(tuning)),
      qaux_(qaux),
      dumper_(dumper),
      system_(system),
      tickets_(&tickets) {}

void BackupController::FormShow(FormView& form) {
    {
        // The window shows the lines loaded so far, also when loading fails part-way: what was
        // loaded before a failure stays.
        const auto showLines = qScopeGuard([&] { form.setListBox1Lines(serverFileLines_); });
        loadConfiguration(programFolder_, configuration_, serverFileLines_, erp_);
    }
    form.setProgressPosition(0);
    form.setProgressMaximum(50);
    executarbackup(form);
}

void BackupController::btnConfirmarClick(FormView& form) {
    executarbackup(form);
}

void BackupController::executarbackup(FormView& window) {
    archiveWritten_ = false;
    // Two runs in one program folder would truncate each other's dump and share the flag: the
    // second one touches nothing.
    const std::unique_ptr<FolderLock> lock = system_.lockFolder(configuration_._diretorio);
    if (!lock) {
        const QString busy = QStringLiteral("Outro backup já está em andamento nesta pasta");
        window.appendLogLine(busy);
        std::fprintf(stderr, "%s\n", busy.toUtf8().constData());
        window.closeWindow();
        return;
    }
    // From here on the monitor hears of the run: its start now, its outcome when `form` goes.
    HeartbeatForm form(window, configuration_, system_);

    // A stop during the resend or the run: what the run started is undone by the run itself.
    const auto stopped = [&](const Interrupted& stop) {
        stoppedBy_ = stop.signal;
        form.appendLogLine(QStringLiteral("Backup interrompido pelo sinal %1").arg(stop.signal));
        form.closeWindow();
    };

    // Tickets that could not be sent before go first; a ticket that cannot be sent now waits.
    HttpsTicketClient https(configuration_.tickets);
    TicketClient& service = tickets_ ? *tickets_ : https;
    TicketOutbox outbox(ticketOutboxFolder(configuration_._diretorio));
    const LogLine log = [&form](const QString& line) { form.appendLogLine(line); };
    try {
        // Under the lock, so no other run of this folder is writing them.
        outbox.removeLeftovers(log);
        outbox.resend(service, log, [this] { system_.checkStop(); });
    } catch (const Interrupted& stop) {
        stopped(stop);
        return;
    }
    KeepingTicketClient tickets(service, outbox, log);

    const QDateTime started = system_.now();
    const std::int64_t startedMs = system_.monotonicMs();
    const QDate day = system_.today();
    FailureWatch watched(form);
    BackupRun run(watched, qaux_, tickets, dumper_, system_, tuning_);
    const auto keepOutcome = qScopeGuard([&] {
        archiveWritten_ = run.archiveWritten();
        if (archiveWritten_) form.archiveWritten(run.archivePath(), run.manifest().totalRows);
        recordOutcome(form, watched.firstFailure(), started, system_.monotonicMs() - startedMs, day,
                      run.manifest().totalRows);
    });
    try {
        run.executarbackup(configuration_);
    } catch (const Interrupted& stop) {
        stopped(stop);
    } catch (const std::exception& e) {
        watched.noteFailure(messageOf(e));
        throw;
    }
}

void BackupController::recordOutcome(FormView& form, const QString& firstFailure, const QDateTime& started,
                                     std::int64_t durationMs, const QDate& day, std::uint64_t rows) {
    const QString backupFolder = configuration_._diretorio + QStringLiteral("backup");
    BackupRecord record{.started = started.toUTC(),
                        .ended = system_.now().toUTC(),
                        .written = archiveWritten_,
                        .archiveName = archiveName(configuration_.fantasia, configuration_._clientecomunicado,
                                                   day.toString(QStringLiteral("yyyyMMdd"))),
                        .durationMs = std::uint64_t(std::max<std::int64_t>(0, durationMs)),
                        .firstFailure = firstFailure};
    if (archiveWritten_) {
        const QString path = backupFolder + u'/' + record.archiveName;
        record.archiveSize = std::uint64_t(std::max<qint64>(0, QFileInfo(path).size()));
        record.rows = rows;
    }
    // What is kept for --status and the metrics never changes the run's outcome: one line at most.
    try {
        recordRun(backupFolder, record);
    } catch (const std::exception& e) {
        form.appendLogLine(QStringLiteral("Estado da pasta não gravado: ") + messageOf(e));
    }
    try {
        const QString metrics = writeMetrics(configuration_, MetricsProgram::Backup,
                                             backupGauges(summarizeFolder(configuration_)));
        if (!metrics.isEmpty()) form.appendLogLine(metrics);
    } catch (const std::exception& e) {
        form.appendLogLine(QStringLiteral("Métricas não gravadas: ") + messageOf(e));
    }
}

}  // namespace tervalo
