#include "app/backup_controller.h"

#include <utility>

#include <QScopeGuard>

#include "backup/backup_run.h"
#include "tickets/ticket_client.h"

namespace tervalo {

BackupController::BackupController(QString programFolder)
    : programFolder_(std::move(programFolder)), qaux_(erp_), dumper_(mysqldump_), system_(posix_), tickets_(nullptr) {}

BackupController::BackupController(QString programFolder, StatementRunner& qaux, DumpRunner& dumper,
                                   RunSystem& system, TicketClient& tickets)
    : programFolder_(std::move(programFolder)), qaux_(qaux), dumper_(dumper), system_(system), tickets_(&tickets) {}

void BackupController::FormShow(FormView& form) {
    {
        // The window shows the lines loaded so far, also when loading fails part-way: what was
        // loaded before a failure stays.
        const auto showLines = qScopeGuard([&] { form.setListBox1Lines(ListBox1_); });
        loadConfiguration(programFolder_, cfg_, ListBox1_, erp_);
    }
    form.setProgressPosition(0);
    form.setProgressMaximum(50);
    executarbackup(form);
}

void BackupController::btnConfirmarClick(FormView& form) {
    executarbackup(form);
}

void BackupController::executarbackup(FormView& form) {
    HttpsTicketClient https(cfg_.tickets);
    BackupRun run(form, qaux_, tickets_ ? *tickets_ : https, dumper_, system_);
    const auto keepOutcome = qScopeGuard([&] { archiveWritten_ = run.archiveWritten(); });
    run.executarbackup(cfg_);
}

}  // namespace tervalo
