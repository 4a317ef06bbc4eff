#include "app/backup_controller.h"

#include <utility>

#include "app/backup_form.h"
#include "backup/backup_run.h"
#include "tickets/ticket_client.h"

namespace tervalo {

BackupController::BackupController(QString programFolder) : programFolder_(std::move(programFolder)) {}

void BackupController::FormShow(TForm_backup& form) {
    QStringList lines = form.listBox1Lines();
    try {
        loadConfiguration(programFolder_, cfg_, lines, erp_);
    } catch (...) {
        // What was loaded before the failure stays, the server file's lines included.
        form.setListBox1Lines(lines);
        throw;
    }
    form.setListBox1Lines(lines);
    form.setProgressPosition(0);
    form.setProgressMaximum(50);
    executarbackup(form);
}

void BackupController::btnConfirmarClick(TForm_backup& form) {
    executarbackup(form);
}

void BackupController::executarbackup(TForm_backup& form) {
    HttpsTicketClient tickets(cfg_.tickets);
    BackupRun run(form, queryRunner_, tickets, dumper_, system_);
    try {
        run.executarbackup(cfg_);
    } catch (...) {
        form.setArchiveWritten(run.archiveWritten());
        throw;
    }
    form.setArchiveWritten(run.archiveWritten());
}

}  // namespace tervalo
