#pragma once

namespace tervalo {

class TForm_backup;

// What the window's show handler and Confirm button do. The window only dispatches to it, inside
// its error report; a failure thrown here reaches that report.
class FormController {
public:
    virtual ~FormController() = default;
    virtual void FormShow(TForm_backup& form) = 0;
    virtual void btnConfirmarClick(TForm_backup& form) = 0;
};

// Resets the progress at show time (position 0 of 50); Confirm does nothing.
class DefaultFormController : public FormController {
public:
    void FormShow(TForm_backup& form) override;
    void btnConfirmarClick(TForm_backup& form) override;
};

}  // namespace tervalo
