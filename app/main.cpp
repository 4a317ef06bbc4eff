#include <QApplication>
#include <QGuiApplication>

#include "app/backup_controller.h"
#include "app/backup_form.h"
#include "app/program.h"

int main(int argc, char* argv[]) {
    tervalo::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // The window ends the program through its close handler, never by being the last one hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(tervalo::programIcon());

    tervalo::BackupController controller(QCoreApplication::applicationDirPath() + QStringLiteral("/"));
    tervalo::TForm_backup Form_backup(controller, tervalo::presentationFor(QGuiApplication::platformName()));
    return tervalo::runProgram(Form_backup, controller);
}
