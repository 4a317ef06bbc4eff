#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include "app/backup_controller.h"
#include "app/backup_form.h"
#include "app/folder_status.h"
#include "app/program.h"
#include "platform/program_folder.h"
#include "platform/stop_signals.h"

int main(int argc, char* argv[]) {
    // Answered before anything else, so that asking never opens a window or starts a run.
    if (tervalo::hasArgument(argc, argv, "--version")) {
        std::fputs(tervalo::versionText("Tervalo").constData(), stdout);
        return 0;
    }
    if (tervalo::hasArgument(argc, argv, "--help")) {
        std::fputs(tervalo::kProgramUsage, stdout);
        return 0;
    }
    // Installed in /usr/bin, the program learns its folder from TERVALO_PASTA; a bad one ends the
    // program before the application, and with it the display, is set up.
    const QString pasta = qEnvironmentVariable("TERVALO_PASTA");
    // The status reads the folder and answers: no window, no run, no lock, no database.
    if (tervalo::hasArgument(argc, argv, "--status")) {
        const QCoreApplication core(argc, argv);
        const tervalo::ProgramFolder folder =
            tervalo::programFolder(pasta, QCoreApplication::applicationDirPath());
        return tervalo::runStatus(folder.path, folder.error,
                                  {.json = tervalo::hasArgument(argc, argv, "--json"),
                                   .ticket = tervalo::hasArgument(argc, argv, "--ticket")});
    }
    const auto badFolder = [](const tervalo::ProgramFolder& folder) {
        if (folder.error.isEmpty()) return false;
        std::fputs((QStringLiteral("Tervalo: ") + folder.error + u'\n').toUtf8().constData(), stderr);
        return true;
    };
    if (badFolder(tervalo::programFolder(pasta, QString()))) return 1;
    // Started by systemd when the backup unit failed: no window, no run.
    if (tervalo::hasArgument(argc, argv, "--report-unit-failure"))
        return tervalo::reportUnitFailureCommand(argc, argv);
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

    const tervalo::ProgramFolder folder =
        tervalo::programFolder(pasta, QCoreApplication::applicationDirPath());
    if (badFolder(folder)) return 1;
    tervalo::BackupController controller(folder.path,
                                         tervalo::runTuningFrom(QProcessEnvironment::systemEnvironment()));
    tervalo::TForm_backup Form_backup(controller, tervalo::presentationFor(QGuiApplication::platformName()));
    return tervalo::runProgram(Form_backup, controller);
}
