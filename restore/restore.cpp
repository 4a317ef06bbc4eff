#include "restore/restore.h"

#include <optional>

#include <QDateTime>

#include "archive/archive_reader.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/stop_signals.h"
#include "restore/drill.h"
#include "restore/restore_output.h"
#include "restore/restore_target.h"
#include "restore/server_databases.h"
#include "restore/sql_client.h"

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
    const DumpOptions dumpOptions{server->configuration.transacaoUnica,
                                  server->configuration.limiteParadoSegundos};
    RestoreTarget target{request,         program, server->settings, dumpOptions, mysql,
                         caseInsensitive, entry,   request.database};
    return restoreToDatabase(target, server->liveName, where);
}

}  // namespace

int runRestore(const RestoreRequest& request, const QString& program) {
    try {
        if (request.drill && !request.drillOnServer) return drillInOwnServer(request);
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
