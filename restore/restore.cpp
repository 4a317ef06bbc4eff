#include "restore/restore.h"

#include <functional>
#include <optional>
#include <variant>

#include <QDateTime>
#include <QFileInfo>

#include "archive/archive_reader.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/option_file.h"
#include "platform/profile_reader.h"
#include "restore/archive_load.h"
#include "restore/binlog_replay.h"
#include "restore/contained_copy.h"
#include "restore/drill.h"
#include "restore/manifest_text.h"
#include "restore/point_in_time.h"
#include "restore/restore_output.h"
#include "restore/restore_target.h"
#include "restore/scratch_server.h"
#include "restore/server_databases.h"
#include "restore/sql_client.h"

namespace tervalo {

namespace {

// One callable made of several, for std::visit.
template <typename... Ways>
struct Overloaded : Ways... {
    using Ways::operator()...;
};
template <typename... Ways>
Overloaded(Ways...) -> Overloaded<Ways...>;

// The configured server as this restore reaches it.
struct ConfiguredServer {
    Configuration configuration;
    ConnectionSettings settings;  // the configuration's, with the command line's replacements
    QString liveName;             // the database the program backs up
};

// Why the program folder cannot name the server, or nothing: without its ERP.INI, or the server
// file that ERP.INI names, the connection would be the client library's defaults, whatever server
// and login those reach.
std::optional<QString> configurationProblem(const QString& folder) {
    if (const std::optional<QString> problem = programFolderProblem(folder))
        return *problem + QStringLiteral(" Nada foi alterado.");
    const QString ini = folder + QStringLiteral("ERP.INI");
    const QString server = ProfileReader(ini).readString(QStringLiteral("SERVIDOR"),
                                                         QStringLiteral("SERVIDOR LOGADO"), QString());
    if (server.isEmpty())
        return QStringLiteral(
                   "O ERP.INI em %1 não indica o servidor ([SERVIDOR] SERVIDOR LOGADO). Nada foi "
                   "alterado.")
            .arg(folder);
    const QString serverFile = folder + server + QStringLiteral(".CFG");
    if (!QFileInfo(serverFile).isFile())
        return QStringLiteral(
                   "O arquivo do servidor %1, que o ERP.INI indica, não existe. Nada foi alterado.")
            .arg(serverFile);
    return std::nullopt;
}

// The configuration's server with the command line's host, user, port and password; nothing, with
// the reason shown, when the program folder names no server or the password cannot be read or used.
std::optional<ConfiguredServer> configuredServer(const RestoreRequest& request) {
    if (const std::optional<QString> problem = configurationProblem(request.programFolder)) {
        complain(*problem);
        return std::nullopt;
    }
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
    if (const std::optional<QString> problem = passwordProblem(server.settings.password)) {
        complain(*problem + u'.');
        return std::nullopt;
    }
    return server;
}

// The archived binary logs beside the archive (tervalo-binlog's): how far they take this backup, and
// how far behind the server the follower is.
void showArchivedLogs(const ArchiveManifest& manifest, const QString& archivePath) {
    const QString folder = archivedLogsBeside(archivePath);
    const std::optional<binlog::FollowerState> state = binlog::readFollowerState(folder);
    if (manifest.binlog) {
        const std::optional<binlog::ArchivedRange> range =
            binlog::archivedRangeFrom(folder, manifest.binlog->file, manifest.binlog->position);
        if (range && range->end.lastEventTime != 0)
            say(QStringLiteral(
                    "Janela de recuperação pelos logs binários arquivados: de %1 até %2 (%3 posição %4).")
                    .arg(momentText(manifestLocalTime(manifest.started)),
                         momentText(QDateTime::fromSecsSinceEpoch(range->end.lastEventTime).toLocalTime()),
                         range->end.file)
                    .arg(range->end.position));
        else if (state)
            say(QStringLiteral("Os logs binários arquivados em %1 não começam nas coordenadas deste backup.")
                    .arg(folder));
    }
    if (!state) return;
    say(QStringLiteral("tervalo-binlog: atraso %1, estado de %2%3.")
            .arg(state->lagSeconds < 0 ? QStringLiteral("desconhecido")
                                       : QStringLiteral("%1 s").arg(state->lagSeconds),
                 state->updated.isValid() ? momentText(state->updated.toLocalTime())
                                          : QStringLiteral("momento desconhecido"),
                 state->lastError.isEmpty() ? QString()
                                            : QStringLiteral(", último erro: ") + state->lastError));
}

// What the archive's manifest says, or that it has none; then the archived logs beside it.
int showInfo(const RestoreArchive& archive, const QString& archivePath) {
    if (!archive.manifest) {
        say(QStringLiteral("Este backup não tem manifesto (feito por uma versão anterior)."));
        return kRestoreSucceeded;
    }
    say(describeManifest(*archive.manifest).chopped(1));
    showArchivedLogs(*archive.manifest, archivePath);
    return kRestoreSucceeded;
}

// The replay that --until asks for, into target (empty: the default database for the moment),
// checked before anything changes: the archive's coordinates and start, the moment against the
// server's clock and the snapshot, the server's logs being the archive's server's and reaching back
// to them, names the binlog tool takes as they are. Throws Failure.
BinlogReplay plannedReplay(const RestoreArchive& archive, const QString& archivePath, const QDateTime& until,
                           const SqlClient& source, const QString& target) {
    const ArchiveManifest manifest = archive.manifest.value_or(ArchiveManifest{});
    checkReplayable(manifest, until);
    BinlogReplay replay;
    replay.from = *manifest.binlog;
    replay.until = until;
    replay.database = manifest.database;
    replay.target = target.isEmpty() ? untilDatabaseName(manifest.database, until) : target;
    if (const std::optional<QString> problem = databaseNameProblem(replay.target)) throw Failure(*problem);
    binlogToolArguments(binlogToolProgram(), source.server(), replay, false);
    // The follower's archive first: it outlives the server's disk.
    replay.archived =
        binlog::archivedRangeFrom(archivedLogsBeside(archivePath), replay.from.file, replay.from.position);
    if (replay.archived && planArchivedReplay(replay, source)) return replay;
    const LogServerState server = logServerState(source, replay.from);
    checkReplayAgainst(server, replay);
    say(momentLine(replay.until, server.utcOffsetSeconds));
    return replay;
}

// What every restore onto the configured server shares.
struct OnServer {
    const QString& program;
    const ConfiguredServer& server;
    const SqlClient& mysql;
    RunSystem& system;
    bool caseInsensitive;
    QString where;
};

RestoreTarget targetFor(const OnServer& on, const RestoreRequest& request, const RestoreInto& into,
                        const RestoreArchive& archive, const QString& database) {
    return RestoreTarget{
        .request = request,
        .into = into,
        .program = on.program,
        .settings = on.server.settings,
        .dumpOptions =
            DumpOptions{on.server.configuration.transacaoUnica, on.server.configuration.limiteParadoSegundos},
        .mysql = on.mysql,
        .system = on.system,
        .caseInsensitive = on.caseInsensitive,
        .archive = archive,
        .target = database,
        .live = false,
        .undoArchive = {},
        .load = {.rewriteDefiners = false, .disableEvents = false, .counter = nullptr, .stopBy = &on.system}};
}

// The database an archive was taken of: its manifest's, else (an archive of an earlier version)
// the configuration's.
QString archiveDatabase(const RestoreArchive& archive, const QString& liveName) {
    return archive.manifest ? archive.manifest->database : liveName;
}

// The archive as the configured server gets it: first loaded into a throwaway server of our own by
// an account with rights on its database alone (then alsoThere runs there), and what our dump of
// that database writes archived in a work folder of this run's. Throws Failure, Interrupted,
// ServerProgramsMissing.
class ContainedArchive {
public:
    ContainedArchive(const RestoreRequest& request, const RestoreArchive& archive, ContainedPass pass,
                     RunSystem& system)
        : work_(request.scratchFolder) {
        pass.resultArchive = work_.filePath(QStringLiteral("carga.zip"));
        say(QStringLiteral("Carregando o backup num servidor próprio, com direitos só sobre o banco %1; o "
                           "servidor configurado recebe só o que o mysqldump desse servidor escreve.")
                .arg(quoteIdentifier(pass.database)));
        containedCopy(request, archive, pass, system);
        result_ = openArchive(pass.resultArchive);
    }
    // The archive that our dump made.
    const RestoreArchive& archive() const { return result_; }

private:
    WorkFolder work_;
    RestoreArchive result_;
};

// The drill in a scratch database on the configured server, named after the live one, of what the
// archive gives through our own server (counted there against the archive and its manifest).
int drillOnServer(const OnServer& on, const RestoreRequest& request, const RestoreArchive& archive) {
    const QString scratch = on.server.liveName + QStringLiteral("_drill_") + timestamp(on.system.now());
    if (const auto problem = databaseNameProblem(scratch)) {
        complain(*problem);
        return kRestoreBadUsage;
    }
    if (!entryMatchesManifest(archive.entry, archive.manifest)) {
        complain(QStringLiteral("Ensaio de restauração falhou."));
        return kRestoreFailed;
    }
    std::optional<ContainedArchive> moved;
    try {
        moved.emplace(
            request, archive,
            ContainedPass{.database = scratch, .resultArchive = {}, .alsoThere = {}, .checkCounts = true},
            on.system);
    } catch (const ServerProgramsMissing&) {
        throw;
    } catch (const Failure& e) {
        complain(e.message());
        complain(QStringLiteral("Ensaio de restauração falhou."));
        return kRestoreFailed;
    }
    // The configured user loads what our dump wrote, its definers rewritten to itself.
    return drill(moved->archive(),
                 {.mysql = on.mysql,
                  .database = scratch,
                  .caseInsensitive = on.caseInsensitive,
                  .where = on.where,
                  .loader = &on.mysql},
                 on.system);
}

// The first line of a restore: what goes where, and what happens to what is there.
void announce(const RestoreTarget& r, bool existing, const QString& where) {
    if (r.live) {
        say(QStringLiteral("Substituindo o banco em uso %1 em %2 pelo backup %3 (%4, %5 bytes): as tabelas "
                           "do backup serão apagadas e recriadas com o conteúdo do backup; as demais "
                           "tabelas do banco ficam como estão.")
                .arg(quoteIdentifier(r.target), where, r.archive.path, r.archive.entry.name)
                .arg(r.archive.entry.size));
        return;
    }
    say(QStringLiteral("Restaurando %1 (%2, %3 bytes) no banco %4 em %5%6.")
            .arg(r.archive.path, r.archive.entry.name)
            .arg(r.archive.entry.size)
            .arg(quoteIdentifier(r.target), where,
                 existing ? QStringLiteral(", que já existe: as tabelas do backup nele serão substituídas")
                          : QStringLiteral(", que será criado")));
}

// How many views, triggers, routines and events the archive creates, with its definers, and that
// they take the configured user as theirs. Reads the archive whole through the guard: one that
// holds a statement a dump never writes is refused here, before any server changes. Throws Failure.
void announceObjects(const OnServer& on, const RestoreArchive& archive, const QString& database) {
    const ArchiveContents contents = checkArchive(archive.path, database, on.caseInsensitive, on.system);
    const QString objects = describeProgramObjects(contents.definers);
    if (objects.isEmpty()) return;
    const QList<QStringList> user = on.mysql.run(QStringLiteral("SELECT CURRENT_USER()"));
    const QString name =
        user.isEmpty() || user.first().isEmpty() ? on.server.settings.user : user.first().first();
    say(objects +
        QStringLiteral(" Na restauração, todos passam a ter como definidor o usuário da configuração, "
                       "%1, e rodam com os direitos dele.")
            .arg(name));
}

// What a restore's pass through our own server does there beyond the load.
struct InOwnServer {
    // The database the archive is loaded into there (and whose name the guard lets it use); empty:
    // the target's.
    QString database;
    // Applied after the load (the binary logs replayed).
    std::function<void(const SqlServer&)> alsoThere;
};

// Every restore onto the configured server: the target checked and announced, the archive passed
// through our own server (own says how), then what our dump of it wrote loaded into database by
// the guarded, all-or-nothing path: the live database only with --replace-live; in a copy (another
// database than archiveDatabase) the archive's events are created disabled.
int restoreThroughOwnServer(const OnServer& on, const RestoreRequest& request, const RestoreInto& into,
                            const RestoreArchive& archive, const QString& database,
                            const QString& archiveDatabase, const InOwnServer& own = {}) {
    RestoreTarget r = targetFor(on, request, into, archive, database);
    r.live = sameName(r.target, on.server.liveName, r.caseInsensitive);
    if (r.live && !into.replaceLive) {
        complain(QStringLiteral("%1 é o banco em uso (o da configuração em %2); para substituí-lo, "
                                "repita com --replace-live.")
                     .arg(quoteIdentifier(r.target), request.programFolder));
        return kRestoreBadUsage;
    }
    const std::optional<QString> existing = existingDatabase(on.mysql, r.target, r.caseInsensitive);
    if (existing) r.target = *existing;
    announce(r, existing.has_value(), on.where);
    std::optional<ContainedArchive> moved;
    try {
        const QString loadedAs = own.database.isEmpty() ? r.target : own.database;
        announceObjects(on, archive, loadedAs);
        moved.emplace(
            request, archive,
            ContainedPass{
                .database = loadedAs, .resultArchive = {}, .alsoThere = own.alsoThere, .checkCounts = false},
            on.system);
    } catch (const ServerProgramsMissing&) {
        throw;
    } catch (const Failure& e) {
        complain(e.message());
        complain(QStringLiteral("Restauração falhou; nada foi alterado no servidor configurado."));
        return kRestoreFailed;
    }
    RestoreTarget target = targetFor(on, request, into, moved->archive(), r.target);
    target.live = r.live;
    // The copy's objects were made by its loading account: they take the configured user as their
    // definer.
    target.load.rewriteDefiners = true;
    target.load.disableEvents = !sameName(r.target, archiveDatabase, r.caseInsensitive);
    return existing ? restoreOverExisting(target) : restoreIntoNew(target);
}

// The moment is computed in the throwaway server, the configured server's logs replayed there; the
// configured server only serves its logs and then takes the result.
int restoreUntil(const OnServer& on, const RestoreRequest& request, const RestoreInto& into,
                 const RestoreArchive& archive) {
    const BinlogReplay replay = plannedReplay(archive, request.archive, *into.until, on.mysql, into.database);
    say((replay.fromServer
             ? QStringLiteral("O banco %1 como estava em %2 é calculado num servidor próprio; o "
                              "servidor configurado só fornece seus logs binários.")
             : QStringLiteral("O banco %1 como estava em %2 é calculado num servidor próprio, a "
                              "partir dos logs binários arquivados."))
            .arg(quoteIdentifier(replay.database), momentText(replay.until)));
    BinlogReplay there = replay;
    there.target = replay.database;
    // There the archive keeps its own database name, so that the logs' events land on it whether
    // they name the database or not.
    return restoreThroughOwnServer(on, request, into, archive, replay.target, replay.database,
                                   {.database = replay.database, .alsoThere = [&](const SqlServer& own) {
                                        replayLogs(on.mysql.server(), own, there, on.system);
                                    }});
}

// What a restore or a drill does on the configured server, once it is reached.
using OnServerAction = std::function<int(const OnServer&)>;

int onConfiguredServer(const RestoreRequest& request, const QString& program, RunSystem& system,
                       const OnServerAction& action) {
    const std::optional<ConfiguredServer> server = configuredServer(request);
    if (!server) return kRestoreBadUsage;
    const SqlClient mysql(SqlServer{server->settings, {}, false});
    const QString where = server->settings.host + u':' + QString::number(server->settings.port);
    const bool caseInsensitive = namesFoldCase(mysql);
    clearInterruptedRestores(mysql);
    const OnServer on{program, *server, mysql, system, caseInsensitive, where};
    try {
        return action(on);
    } catch (const ServerProgramsMissing& e) {
        complain(
            e.message() +
            QStringLiteral(" A restauração carrega o backup primeiro num servidor próprio desta máquina, "
                           "onde ele não alcança nada além do seu banco; nada foi alterado."));
        return kRestoreBadUsage;
    }
}

// A restore into a database of the configured server, to a moment or as the archive holds it.
int restoreInto(const RestoreRequest& request, const RestoreArchive& archive, const RestoreInto& into,
                const QString& program, RunSystem& system) {
    return onConfiguredServer(request, program, system, [&](const OnServer& on) {
        if (into.until) return restoreUntil(on, request, into, archive);
        return restoreThroughOwnServer(on, request, into, archive, into.database,
                                       archiveDatabase(archive, on.server.liveName));
    });
}

// The drill in its own server, then the configured server's logs replayed into it: they are only
// read there.
int drillUntil(const RestoreRequest& request, const RestoreArchive& archive, const QDateTime& until,
               RunSystem& system) {
    const std::optional<ConfiguredServer> server = configuredServer(request);
    if (!server) return kRestoreBadUsage;
    const SqlClient source(SqlServer{server->settings, {}, false});
    // In the drill's server the archive keeps its own database name, so that the logs' events land
    // on it whether they name the database or not.
    // (An archive without a manifest is refused by plannedReplay before any name is used.)
    const BinlogReplay replay = plannedReplay(archive, request.archive, until, source,
                                              archive.manifest ? archive.manifest->database : QString());
    return drillInOwnServer(
        request, archive, system,
        [&](const SqlServer& own, const QString&) { replayLogs(source.server(), own, replay, system); },
        replay.database);
}

int restoreOrDrill(const RestoreRequest& request, const QString& program, RunSystem& system) {
    try {
        const RestoreArchive archive = openArchive(request.archive);
        return std::visit(
            Overloaded{
                [&](const ShowManifest&) { return showInfo(archive, request.archive); },
                [&](const DrillAlone& drill) {
                    return drill.until ? drillUntil(request, archive, *drill.until, system)
                                       : drillInOwnServer(request, archive, system);
                },
                [&](const DrillOnServer&) {
                    return onConfiguredServer(request, program, system, [&](const OnServer& on) {
                        return drillOnServer(on, request, archive);
                    });
                },
                [&](const RestoreInto& into) { return restoreInto(request, archive, into, program, system); },
            },
            request.mode);
    } catch (const Interrupted& stop) {
        complain((isDrill(request.mode) ? QStringLiteral("Ensaio de restauração interrompido pelo sinal %1.")
                                        : QStringLiteral("Restauração interrompida pelo sinal %1."))
                     .arg(stop.signal));
        return 128 + stop.signal;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        return kRestoreFailed;
    }
}

}  // namespace

int runRestore(const RestoreRequest& request, const QString& program, RunSystem& system,
               const DrillReport& report) {
    const OutputRecord record;
    const QDateTime moment = system.now();
    const int status = restoreOrDrill(request, program, system);
    // A drill ran when it reached its archive and ended on its own: bad arguments, missing server
    // programs (kRestoreBadUsage) and a stop signal (128 + N) say nothing of the archive.
    const bool ran = isDrill(request.mode) && QFileInfo(request.archive).isFile() &&
                     (status == kRestoreSucceeded || status == kRestoreFailed);
    if (report && ran)
        report(DrillOutcome{
            .moment = moment,
            .passed = status == kRestoreSucceeded,
            .archive = request.archive,
            .restoreSeconds = record.restoreSeconds(),
            .reason = status == kRestoreSucceeded ? QString() : record.complaints().join(u'\n')});
    return status;
}

}  // namespace tervalo
