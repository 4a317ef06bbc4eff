/*
 * Loads an archive into a throwaway server through an account limited to one database, optionally
 * checks its row counts and runs a caller's step there, then dumps that database with mysqldump
 * and archives the dump. containedCopy drives the steps in a fixed order: leftover drills cleared,
 * server started, database created, archive loaded, counts compared, follow-up run, dump written
 * and archived, the intermediate .sql removed, server stopped. dumpOwnServer is the dump step; it
 * fails on any reported end of mysqldump other than a clean one, and on a dump that does not look
 * complete.
 */
#include "restore/contained_copy.h"

#include <QFile>

#include "backup/dump_command.h"
#include "dump/insert_counter.h"
#include "platform/child_process.h"
#include "platform/client_arguments.h"
#include "platform/failure.h"
#include "restore/archive_load.h"
#include "restore/drill_report.h"
#include "restore/scratch_server.h"
#include "restore/server_databases.h"
#include "restore/undo_archive.h"

namespace tervalo {

namespace {

// Our own mysqldump of the throwaway server's database into dumpFile: code objects included, the
// machine's option files left out, reached through its socket alone.
void dumpOwnServer(const SqlServer& own, const QString& database, const QString& dumpFile,
                   RunSystem& system) {
    const ClientRoute route{own.socket, true, true};
    ChildOptions options;
    options.output = ChildOptions::Output::File;
    options.outputFile = dumpFile;
    ChildProcess mysqldump;
    startClient(
        mysqldump, QStringLiteral("mysqldump"), own.settings.password,
        [&](bool withOptionFile) {
            return clientArguments(QStringLiteral("mysqldump"), own.settings,
                                   withOptionFile ? optionFilePath() : QString(), route)
                   << QStringLiteral("--comments") << QStringLiteral("--single-transaction")
                   << QStringLiteral("--routines") << QStringLiteral("--events")
                   << QStringLiteral("--triggers") << QStringLiteral("--extended-insert")
                   << QStringLiteral("--max-allowed-packet=1G") << QStringLiteral("--") << database;
        },
        options);
    while (!mysqldump.poll()) system.sleepMs(50);
    // A non-empty description of how mysqldump ended is taken as its failure and thrown.
    const QString end = describeEnd(QStringLiteral("mysqldump"), mysqldump.result());
    if (!end.isEmpty()) throw Failure(end);
    // mysqldump can exit cleanly and still leave a cut-short file; this is checked before the file
    // is archived.
    if (!dumpLooksComplete(dumpFile)) throw Failure(QStringLiteral("O dump está incompleto"));
}

}  // namespace

void containedCopy(const RestoreRequest& request, const RestoreArchive& archive, const ContainedPass& pass,
                   RunSystem& system) {
    removeInterruptedDrills(request.scratchFolder);
    ScratchServer server(system, request.scratchFolder);
    const SqlServer own{server.connection(), server.socketPath(), true};
    const SqlClient mysql(own);
    // Read from the server itself and handed to loadArchive.
    const bool caseInsensitive = namesFoldCase(mysql);
    createDatabaseLike(mysql, pass.database, {});
    // The archive's statements run as an account with rights on its database alone.
    const SqlClient loader(SqlServer{server.containedConnection(pass.database), server.socketPath(), true});
    InsertCounter counter;
    // Events stay enabled here because the dump below takes them with --events; the counter is
    // only filled when counts are to be checked.
    loadArchive(loader, archive, pass.database, caseInsensitive,
                {.rewriteDefiners = true,
                 .disableEvents = false,
                 .counter = pass.checkCounts ? &counter : nullptr,
                 .stopBy = &system});
    if (pass.checkCounts) {
        if (!compareCounts(mysql, pass.database, counter, archive.manifest ? &*archive.manifest : nullptr))
            throw Failure(QStringLiteral("As contagens de linhas não conferem"));
    }
    // Runs after the counts and before the dump, so whatever it applies (the binary logs) ends up
    // in the archived dump.
    if (pass.alsoThere) pass.alsoThere(own);
    // The last four characters of resultArchive are replaced: "out/copy.zip" gives "out/copy.sql".
    const QString dumpFile = pass.resultArchive.left(pass.resultArchive.size() - 4) + QStringLiteral(".sql");
    try {
        dumpOwnServer(own, pass.database, dumpFile, system);
        archiveDumpFile(dumpFile, pass.resultArchive, system);
    } catch (...) {
        QFile::remove(dumpFile);
        throw;
    }
    QFile::remove(dumpFile);
    server.stop();
}

}  // namespace tervalo
