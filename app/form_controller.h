#pragma once

#include <QStringList>

#include "backup/run_window.h"

namespace tervalo {

// The window as the program's controller sees it: the run's operations, and the hidden line
// holder that shows the server configuration file's lines.
class FormView : public RunWindow {
public:
    virtual void setListBox1Lines(const QStringList& lines) = 0;
};

// What the window's show handler and Confirm button do, and the program's exit status. The window
// only dispatches to it, inside its error report; a failure thrown here reaches that report.
class FormController {
public:
    virtual ~FormController() = default;
    virtual void FormShow(FormView& form) = 0;
    virtual void btnConfirmarClick(FormView& form) = 0;
    // 0 when this process's backup run wrote its archive, 1 otherwise.
    virtual int exitStatus() const = 0;
};

}  // namespace tervalo
