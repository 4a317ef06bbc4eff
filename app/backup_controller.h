#pragma once

#include <QString>

#include "app/form_controller.h"
#include "backup/run_collaborators.h"
#include "config/configuration.h"
#include "platform/mysql_connection.h"

namespace tervalo {

// The program's job behind the window: load configuration at show time, then the backup run; the
// Confirm button runs the backup again with whatever configuration is loaded.
class BackupController : public FormController {
public:
    // `programFolder` ends with "/".
    explicit BackupController(QString programFolder);

    void FormShow(TForm_backup& form) override;
    void btnConfirmarClick(TForm_backup& form) override;

private:
    void executarbackup(TForm_backup& form);

    QString programFolder_;
    Configuration cfg_;
    Connection erp_;
    Query qaux_{erp_};
    QueryRunner queryRunner_{qaux_};
    MysqldumpRunner dumper_{erp_};
    PosixRunSystem system_;
};

}  // namespace tervalo
