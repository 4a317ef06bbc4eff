// tervalo-restore: restores a backup archive into a MariaDB/MySQL database, or drills the restore
// in a throwaway server of its own; see --help.
#include <cstdio>
#include <variant>

#include <QCoreApplication>

#include "platform/program_folder.h"
#include "platform/run_system.h"
#include "platform/stop_signals.h"
#include "restore/drill_ticket.h"
#include "restore/restore.h"

int main(int argc, char* argv[]) {
    if (tervalo::hasArgument(argc, argv, "--version")) {
        std::fputs(tervalo::versionText("tervalo-restore").constData(), stdout);
        return tervalo::kRestoreSucceeded;
    }
    // Before any thread: a stop signal then only asks the restore to end, which cleans up first.
    tervalo::watchStopSignals();
    QCoreApplication app(argc, argv);
    const tervalo::ProgramFolder folder =
        tervalo::programFolder(qEnvironmentVariable("TERVALO_PASTA"), QCoreApplication::applicationDirPath());
    if (!folder.error.isEmpty()) {
        std::fputs((QStringLiteral("tervalo-restore: ") + folder.error + u'\n').toUtf8().constData(), stderr);
        return tervalo::kRestoreFailed;
    }
    const tervalo::ParsedRestore parsed =
        tervalo::parseRestoreArguments(QCoreApplication::arguments(), folder.path);
    if (const auto* usage = std::get_if<tervalo::UsageText>(&parsed)) {
        std::fputs(usage->text.toUtf8().constData(), stdout);
        return tervalo::kRestoreSucceeded;
    }
    if (const auto* error = std::get_if<tervalo::UsageError>(&parsed)) {
        std::fputs((QStringLiteral("tervalo-restore: ") + error->message + u'\n').toUtf8().constData(),
                   stderr);
        return tervalo::kRestoreBadUsage;
    }
    tervalo::PosixRunSystem system;
    const auto* request = std::get_if<tervalo::RestoreRequest>(&parsed);
    if (request == nullptr) return tervalo::kRestoreBadUsage;  // the parse gives one of its three answers
    // A drill that ran is kept in the folder's state and metrics, and one that failed files its
    // ticket, with the settings of the folder it was asked for (--program-folder included); its exit
    // status stays the drill's.
    return tervalo::runRestore(*request, QCoreApplication::applicationFilePath(), system,
                               [request](const tervalo::DrillOutcome& outcome) {
                                   tervalo::reportDrill(request->programFolder, outcome);
                               });
}
