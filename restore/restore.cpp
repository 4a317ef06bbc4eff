#include "restore/restore.h"

#include <optional>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/progress_line.h"
#include "platform/stop_signals.h"
#include "restore/archive_load.h"
#include "restore/binlog_replay.h"
#include "restore/drill.h"
#include "restore/point_in_time.h"
#include "restore/restore_output.h"
#include "restore/restore_target.h"
#include "restore/server_databases.h"
#include "restore/sql_client.h"
#include "restore/undo_archive.h"

namespace tervalo {

namespace {

// The configured server as this restore reaches it.
struct ConfiguredServer {
    Configuration configuration;
    ConnectionSettings settings;  // the configuration's, with the command line's replacements
    QString liveName;             // the database the program backs up
};

// The configuration's server with the command line's host, user, port and password; nothing, with
// the reason shown, when the password cannot be read or used.
std::optional<ConfiguredServer> configuredServer(const RestoreRequest& request) {
    std::optional<QString> password;
    if (request.passwordFrom) {
        try {
            password = readPassword(*request.passwordFrom, request.passwordVariable);
        } catch (const Failure& e) {
            complain(e.message());
            return std::nullopt;
        }
    }
    ConfiguredServer server;
    QStringList serverFileLines;
    Connection erp;
    loadConfiguration(request.programFolder, server.configuration, serverFileLines, erp);
    server.settings = erp.settings();
    server.liveName = server.settings.database;
    if (request.host) server.settings.host = *request.host;
    if (request.user) server.settings.user = *request.user;
    if (request.port) server.settings.port = *request.port;
    if (password) server.settings.password = *password;
    if (server.settings.password.contains(QChar(u'\0'))) {
        complain(QStringLiteral("a senha do banco de dados contém um caractere nulo."));
        return std::nullopt;
    }
    return server;
}

const QString kMomentFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// What the archive's manifest says, or that it has none.
int showInfo(const QString& archive) {
    const std::optional<ArchiveManifest> manifest = archiveManifest(archive);
    if (!manifest) {
        say(QStringLiteral("Este backup não tem manifesto (feito por uma versão anterior)."));
        return kRestoreSucceeded;
    }
    say(describeManifest(*manifest).chopped(1));
    return kRestoreSucceeded;
}

// The replay that --until asks for, into target (empty: the default database for the moment),
// checked before anything changes: the archive's coordinates and start, the moment against the
// server's clock and the snapshot, the server's logs being the archive's server's and reaching back
// to them, names the binlog tool takes as they are. Throws Failure.
BinlogReplay plannedReplay(const RestoreRequest& request, const SqlClient& source, const QString& target) {
    const ArchiveManifest manifest = archiveManifest(request.archive).value_or(ArchiveManifest{});
    checkReplayable(manifest, *request.until);
    const BinlogReplay replay{
        *manifest.binlog, *request.until, manifest.database,
        target.isEmpty() ? untilDatabaseName(manifest.database, *request.until) : target};
    if (const std::optional<QString> problem = databaseNameProblem(replay.target)) throw Failure(*problem);
    binlogToolArguments(binlogToolProgram(), source.server(), replay, false);
    const LogServerState server = logServerState(source, replay.from);
    checkReplayAgainst(server, replay);
    say(momentLine(replay.until, server.utcOffsetSeconds));
    return replay;
}

// The drill in a scratch database on the configured server, named after the live one.
int drillOnServer(const SqlClient& mysql, const QString& archive, const ArchiveEntry& entry,
                  const QString& liveName, bool caseInsensitive, const QString& where) {
    const QString scratch = liveName + QStringLiteral("_drill_") + timestamp(QDateTime::currentDateTime());
    if (const auto problem = databaseNameProblem(scratch)) {
        complain(*problem);
        return kRestoreBadUsage;
    }
    return drill(mysql, archive, entry, scratch, caseInsensitive, where);
}

// The database an archive was taken of: its manifest's, else (an archive of an earlier version)
// the configuration's.
QString archiveDatabase(const QString& archive, const QString& liveName) {
    const std::optional<ArchiveManifest> manifest = archiveManifest(archive);
    return manifest ? manifest->database : liveName;
}

// The first line of a restore: what goes where, and what happens to what is there.
void announce(const RestoreTarget& r, bool existing, const QString& where) {
    if (r.live) {
        say(QStringLiteral("Substituindo o banco em uso %1 em %2 pelo backup %3 (%4, %5 bytes): as tabelas "
                           "do backup serão apagadas e recriadas com o conteúdo do backup; as demais "
                           "tabelas do banco ficam como estão.")
                .arg(quoteIdentifier(r.target), where, r.request.archive, r.entry.name)
                .arg(r.entry.size));
        return;
    }
    say(QStringLiteral("Restaurando %1 (%2, %3 bytes) no banco %4 em %5%6.")
            .arg(r.request.archive, r.entry.name)
            .arg(r.entry.size)
            .arg(quoteIdentifier(r.target), where,
                 existing ? QStringLiteral(", que já existe: as tabelas do backup nele serão substituídas")
                          : QStringLiteral(", que será criado")));
}

// The restore into --database: the live database only with --replace-live; in a copy (another
// database than the archive's own, archiveDatabase) the archive's events are created disabled.
int restoreToDatabase(RestoreTarget& r, const QString& liveName, const QString& archiveDatabase,
                      const QString& where) {
    r.live = sameName(r.target, liveName, r.caseInsensitive);
    r.load.disableEvents = !sameName(r.target, archiveDatabase, r.caseInsensitive);
    if (r.live && !r.request.replaceLive) {
        complain(QStringLiteral("%1 é o banco em uso (o da configuração em %2); para substituí-lo, "
                                "repita com --replace-live.")
                     .arg(quoteIdentifier(r.target), r.request.programFolder));
        return kRestoreBadUsage;
    }
    const std::optional<QString> existing = existingDatabase(r.mysql, r.target, r.caseInsensitive);
    if (existing) r.target = *existing;
    announce(r, existing.has_value(), where);
    return existing ? restoreOverExisting(r) : restoreIntoNew(r);
}

// What every restore onto the configured server shares.
struct OnServer {
    const QString& program;
    const ConfiguredServer& server;
    const SqlClient& mysql;
    bool caseInsensitive;
    QString where;
};

RestoreTarget targetFor(const OnServer& on, const RestoreRequest& request, const ArchiveEntry& entry,
                        const QString& database) {
    return RestoreTarget{.request = request,
                         .program = on.program,
                         .settings = on.server.settings,
                         .dumpOptions = DumpOptions{on.server.configuration.transacaoUnica,
                                                    on.server.configuration.limiteParadoSegundos},
                         .mysql = on.mysql,
                         .caseInsensitive = on.caseInsensitive,
                         .entry = entry,
                         .target = database,
                         .live = false,
                         .undoArchive = {},
                         .load = {}};
}

// The moment is computed in a throwaway server; the configured server only serves its logs and
// then takes the result by the same guarded path as any archive.
int restoreUntil(const OnServer& on, const RestoreRequest& request, const ArchiveEntry& entry) {
    const BinlogReplay replay = plannedReplay(request, on.mysql, request.database);
    const QTemporaryDir work(QDir(request.scratchFolder.isEmpty() ? QDir::tempPath() : request.scratchFolder)
                                 .filePath(QStringLiteral("tervalo-ate-XXXXXX")));
    if (!work.isValid())
        throw Failure(QStringLiteral("Não foi possível criar a pasta de trabalho: ") + work.errorString());
    RestoreRequest moved = request;
    moved.archive = work.filePath(QStringLiteral("ate.zip"));
    computeUntil(request, entry, on.mysql.server(), replay, moved.archive);
    RestoreTarget target = targetFor(on, moved, ArchiveReader(moved.archive).entry(), replay.target);
    // The copy's objects were made by its loading account: they take the configured user as their
    // definer.
    target.load.rewriteDefiners = true;
    return restoreToDatabase(target, on.server.liveName, replay.database, on.where);
}

int restoreOnServer(const RestoreRequest& request, const QString& program) {
    const std::optional<ConfiguredServer> server = configuredServer(request);
    if (!server) return kRestoreBadUsage;
    const SqlClient mysql(SqlServer{server->settings, {}, false});
    const ArchiveEntry entry = ArchiveReader(request.archive).entry();
    const QString where = server->settings.host + u':' + QString::number(server->settings.port);
    const bool caseInsensitive = namesFoldCase(mysql);
    clearInterruptedRestores(mysql);
    if (request.drill)
        return drillOnServer(mysql, request.archive, entry, server->liveName, caseInsensitive, where);
    const OnServer on{program, *server, mysql, caseInsensitive, where};
    if (!request.until) {
        RestoreTarget target = targetFor(on, request, entry, request.database);
        return restoreToDatabase(target, server->liveName, archiveDatabase(request.archive, server->liveName),
                                 where);
    }
    return restoreUntil(on, request, entry);
}

// The drill in its own server, then the configured server's logs replayed into it: they are only
// read there.
int drillUntil(const RestoreRequest& request) {
    const std::optional<ConfiguredServer> server = configuredServer(request);
    if (!server) return kRestoreBadUsage;
    const SqlClient source(SqlServer{server->settings, {}, false});
    // In the drill's server the archive keeps its own database name, so that the logs' events land
    // on it whether they name the database or not.
    const BinlogReplay replay = plannedReplay(request, source, archiveManifest(request.archive)->database);
    return drillInOwnServer(
        request, [&](const SqlServer& own, const QString&) { replayLogs(source.server(), own, replay); },
        replay.database);
}

}  // namespace

int runRestore(const RestoreRequest& request, const QString& program) {
    try {
        if (request.info) return showInfo(request.archive);
        if (request.drill && !request.drillOnServer)
            return request.until ? drillUntil(request) : drillInOwnServer(request);
        return restoreOnServer(request, program);
    } catch (const Interrupted& stop) {
        complain((request.drill ? QStringLiteral("Ensaio de restauração interrompido pelo sinal %1.")
                                : QStringLiteral("Restauração interrompida pelo sinal %1."))
                     .arg(stop.signal));
        return 128 + stop.signal;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        return kRestoreFailed;
    }
}

}  // namespace tervalo
