#include "app/backup_controller.h"

#include <cstdio>
#include <utility>

#include <QScopeGuard>

#include "app/heartbeat_form.h"
#include "backup/backup_run.h"
#include "platform/stop_signals.h"
#include "tickets/ticket_client.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {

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

    BackupRun run(form, qaux_, tickets, dumper_, system_, tuning_);
    const auto keepOutcome = qScopeGuard([&] {
        archiveWritten_ = run.archiveWritten();
        if (archiveWritten_) form.archiveWritten(run.archivePath(), run.manifest().totalRows);
    });
    try {
        run.executarbackup(configuration_);
    } catch (const Interrupted& stop) {
        stopped(stop);
    }
}

}  // namespace tervalo
