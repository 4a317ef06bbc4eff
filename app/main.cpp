#include <chrono>

#include <QApplication>
#include <QGuiApplication>

#include "app/backup_controller.h"
#include "app/backup_form.h"
#include "app/program.h"
#include "platform/stop_signals.h"

int main(int argc, char* argv[]) {
    // Before any thread starts: a stop signal lets the run clean up instead of killing it.
    tervalo::watchStopSignals();
    // A stop ends the program within 5 s: every step notices it within a second or so, and should one
    // not (a statement that waits for the database), the program ends anyway after 4 s.
    tervalo::endAfterStop(std::chrono::seconds(4), QStringLiteral("Backup interrompido pelo sinal %1"));
    tervalo::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // The window ends the program through its close handler, never by being the last one hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(tervalo::programIcon());

    tervalo::BackupController controller(QCoreApplication::applicationDirPath() + QStringLiteral("/"));
    tervalo::TForm_backup Form_backup(controller, tervalo::presentationFor(QGuiApplication::platformName()));
    return tervalo::runProgram(Form_backup, controller);
}
