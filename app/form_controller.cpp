/*
 * Default controller: showing the window sets progress to 0 of 50; Confirm does nothing.
 */
#include "app/form_controller.h"

#include "app/backup_form.h"

namespace tervalo {

void DefaultFormController::FormShow(TForm_backup& form) {
    form.setProgressPosition(0);
    form.setProgressMaximum(50);
}

void DefaultFormController::btnConfirmarClick(TForm_backup&) {}

}  // namespace tervalo
