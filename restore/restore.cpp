#include "restore/restore.h"

#include <optional>

#include <QDateTime>

#include "archive/archive_reader.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/progress_line.h"
#include "platform/stop_signals.h"
#include "restore/archive_load.h"
#include "restore/binlog_replay.h"
#include "restore/drill.h"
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
// checked before anything changes: the archive's coordinates and start, the server's logs reaching
// back to them, names the binlog tool takes as they are. Throws Failure.
BinlogReplay plannedReplay(const RestoreRequest& request, const SqlClient& source, const QString& target) {
    const ArchiveManifest manifest = archiveManifest(request.archive).value_or(ArchiveManifest{});
    checkReplayable(manifest, *request.until);
    const BinlogReplay replay{
        *manifest.binlog, *request.until, manifest.database,
        target.isEmpty() ? untilDatabaseName(manifest.database, *request.until) : target};
    if (const std::optional<QString> problem = databaseNameProblem(replay.target)) throw Failure(*problem);
    binlogToolArguments(binlogToolProgram(), source.server(), replay, false);
    QStringList logs;
    for (const ServerBinlog& log : serverBinaryLogs(source)) logs << log.file;
    checkLogsReachBack(logs, replay.from.file);
    return replay;
}

// Reads source's binary logs as replay says and applies them to target, with a progress line.
// Throws Failure, Interrupted.
void replayLogs(const SqlServer& source, const SqlServer& target, const BinlogReplay& replay) {
    say(QStringLiteral("Reaplicando os logs binários do servidor desde %1 posição %2 até %3 no banco %4...")
            .arg(replay.from.file)
            .arg(replay.from.position)
            .arg(replay.until.toString(kMomentFormat), quoteIdentifier(replay.target)));
    std::optional<ProgressLine> progress;
    replayBinaryLogs(
        source, target, replay,
        [&](std::uint64_t done, std::uint64_t total) {
            if (!progress)
                progress.emplace(QStringLiteral("Reaplicando"), total, ProgressLine::WhenNotTerminal::Lines);
            progress->update(done);
        },
        [] { throwIfStopped(); });
    if (progress) progress->finish();
    say(QStringLiteral("Logs binários reaplicados até %1 no banco %2.")
            .arg(replay.until.toString(kMomentFormat), quoteIdentifier(replay.target)));
}

// The replay after a restore that succeeded; a failure leaves the archive's state and says how to
// go back to what was there before.
int rollForward(const RestoreTarget& r, BinlogReplay replay) {
    replay.target = r.target;
    try {
        replayLogs(r.mysql.server(), r.mysql.server(), replay);
    } catch (const Failure& e) {
        complain(e.message());
        complain(QStringLiteral("O banco %1 ficou como no backup, sem os logs binários reaplicados.")
                     .arg(quoteIdentifier(r.target)));
        if (!r.undoArchive.isEmpty())
            complain(QStringLiteral("O arquivo de desfazer %1 o devolve ao estado anterior: %2")
                         .arg(r.undoArchive, restoreCommand(r.program, r.request.programFolder, r.target,
                                                            r.live, r.undoArchive)));
        complain(QStringLiteral("Restauração até %1 falhou.").arg(replay.until.toString(kMomentFormat)));
        return kRestoreFailed;
    }
    return kRestoreSucceeded;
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

// The restore into --database: the live database only with --replace-live.
int restoreToDatabase(RestoreTarget& r, const QString& liveName, const QString& where) {
    r.live = sameName(r.target, liveName, r.caseInsensitive);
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

int restoreOnServer(const RestoreRequest& request, const QString& program) {
    const std::optional<ConfiguredServer> server = configuredServer(request);
    if (!server) return kRestoreBadUsage;
    const SqlClient mysql(SqlServer{server->settings, {}, false});
    const ArchiveEntry entry = ArchiveReader(request.archive).entry();
    const QString where = server->settings.host + u':' + QString::number(server->settings.port);
    const bool caseInsensitive = namesFoldCase(mysql);
    if (request.drill)
        return drillOnServer(mysql, request.archive, entry, server->liveName, caseInsensitive, where);
    std::optional<BinlogReplay> replay;
    if (request.until) replay = plannedReplay(request, mysql, request.database);
    const DumpOptions dumpOptions{server->configuration.transacaoUnica,
                                  server->configuration.limiteParadoSegundos};
    RestoreTarget target{request,
                         program,
                         server->settings,
                         dumpOptions,
                         mysql,
                         caseInsensitive,
                         entry,
                         replay ? replay->target : request.database,
                         false,
                         {}};
    const int status = restoreToDatabase(target, server->liveName, where);
    if (status != kRestoreSucceeded || !replay) return status;
    return rollForward(target, *replay);
}

// The drill in its own server, then the configured server's logs replayed into it: they are only
// read there.
int drillUntil(const RestoreRequest& request) {
    const std::optional<ConfiguredServer> server = configuredServer(request);
    if (!server) return kRestoreBadUsage;
    const SqlClient source(SqlServer{server->settings, {}, false});
    const BinlogReplay replay = plannedReplay(request, source, ownDrillDatabase());
    return drillInOwnServer(request, [&](const SqlServer& own, const QString& database) {
        BinlogReplay into = replay;
        into.target = database;
        replayLogs(source.server(), own, into);
    });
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
