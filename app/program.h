#pragma once

#include <QIcon>
#include <QProcessEnvironment>
#include <QString>

#include "backup/backup_run.h"

namespace tervalo {

class FormController;
class TForm_backup;
enum class Presentation;

// What Tervalo --help prints.
extern const char kProgramUsage[];

// What the environment sets for every run: TERVALO_THREADS (1 to 256 compression threads; any
// other value, one per core) and TERVALO_LIMITE_PARADO_SEGUNDOS (a whole number of seconds, 0 or
// more, in place of ERP.INI's LIMITE_PARADO_MINUTOS: the tests' short stall limit).
RunTuning runTuningFrom(const QProcessEnvironment& environment);

// Chooses Qt's offscreen platform when neither DISPLAY nor WAYLAND_DISPLAY is set and no
// QT_QPA_PLATFORM is given; call before the application object exists.
void useOffscreenWithoutDisplay();

// Tervalo --report-unit-failure UNIT, without a window: the ticket "BACKUP INTERROMPIDO" for the
// backup unit UNIT that systemd ended, from the MONITOR_* variables that it passes an OnFailure=
// unit, and gerando_backup put back (reportUnitFailure). Returns the exit status.
int reportUnitFailureCommand(int argc, char* argv[]);

// Headless on the platforms that show nothing to a person (offscreen, minimal); interactive otherwise.
Presentation presentationFor(const QString& platformName);

// The program icon in all its sizes.
QIcon programIcon();

// Shows the window (its show handler runs first, then it is centred and displayed) and runs the
// event loop until the end of the program is requested. Returns at once when the show handler
// already requested the end, or when headless (nobody could use the window). Returns the
// controller's exit status.
int runProgram(TForm_backup& form, const FormController& controller);

}  // namespace tervalo
