#include "restore/sql_client.h"

#include <cerrno>

#include "platform/client_arguments.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

QByteArray askClientForHelp() {
    ChildProcess child;
    ChildOptions options;
    options.output = ChildOptions::Output::Pipe;
    if (!child.start({QStringLiteral("mysql"), QStringLiteral("--no-defaults"), QStringLiteral("--help")},
                     options))
        return {};
    QByteArray help;
    child.readOutput(help);
    child.wait();
    return help;
}

// The installed mysql client's --help (asked once): which of the options below it knows.
const QByteArray& clientHelp() {
    static const QByteArray help = askClientForHelp();
    return help;
}

}  // namespace

QString quoteIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(u'`', QStringLiteral("``"));
    return u'`' + quoted + u'`';
}

QString quoteString(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + quoted + u'\'';
}

QStringList mysqlArguments(const SqlServer& server, bool withOptionFile) {
    const ClientRoute route{server.socket, !server.socket.isEmpty(), server.ownServer};
    return clientArguments(QStringLiteral("mysql"), server.settings,
                           withOptionFile ? optionFilePath() : QString(), route)
           << QStringLiteral("--default-character-set=utf8mb4")
           // Any statement a dump client may write (the server's own limit still applies).
           << QStringLiteral("--max-allowed-packet=1G");
}

QStringList SqlClient::untrustedInputFlags() {
    QStringList flags{QStringLiteral("--binary-mode")};
    if (clientHelp().contains("--sandbox")) flags << QStringLiteral("--sandbox");
    // A failing statement is not echoed whole: a row of business data in the log, or a client
    // that grows to the size of a 2 GiB line.
    if (clientHelp().contains("--print-query-on-error"))
        flags << QStringLiteral("--skip-print-query-on-error");
    return flags;
}

void SqlClient::start(ChildProcess& child, const QStringList& extra, bool readOutput) const {
    ChildOptions options;
    options.input = ChildOptions::Input::Pipe;
    options.output = readOutput ? ChildOptions::Output::Pipe : ChildOptions::Output::Inherit;
    startClient(
        child, QStringLiteral("mysql"), server_.settings.password,
        [&](bool withOptionFile) { return mysqlArguments(server_, withOptionFile) + extra; }, options);
}

void SqlClient::startScript(ChildProcess& child, const QString& database) const {
    // No client command (\!, system, source, tee, pager...) is read from the script;
    // --one-database keys on the positional database, after "--" so that a name is never an option.
    // The session starts without a sql_mode of the server's that reads strings otherwise (no
    // backslash escapes, double quotes around names) than the guard and the client read them; the
    // dump sets its own sql_mode right after its header.
    QStringList extra = untrustedInputFlags();
    extra << QStringLiteral("--one-database") << QStringLiteral("--init-command=SET SESSION sql_mode=''")
          << QStringLiteral("--") << database;
    start(child, extra, false);
}

void SqlClient::checkEnd(const SpawnResult& result) {
    const QString end = describeEnd(QStringLiteral("mysql"), result, SignalWording::KilledBy);
    if (!end.isEmpty()) throw Failure(end + u'.');
}

Connection restoreConnection(const SqlServer& server) {
    ConnectionSettings settings = server.settings;
    settings.database.clear();
    Connection connection(settings);
    connection.setSocket(server.socket);
    connection.setReadTimeout(0);  // DROP DATABASE or CHECKSUM TABLE of a large database takes its time
    connection.setRepeatable(false);
    return connection;
}

SqlClient::SqlClient(SqlServer server)
    : server_(std::move(server)), connection_(restoreConnection(server_)) {}

QList<QStringList> SqlClient::run(const QString& sql) const {
    return connection_.rows(sql);
}

QString SqlClient::account() const {
    QString account;
    try {
        const QList<QStringList> rows = run(QStringLiteral("SELECT CURRENT_USER()"));
        if (!rows.isEmpty() && !rows.first().isEmpty()) account = rows.first().first();
    } catch (const Failure&) {
        // said with the configured user below
    }
    const qsizetype at = account.lastIndexOf(u'@');
    if (at <= 0) return quoteString(server_.settings.user);
    return quoteString(account.left(at)) + u'@' + quoteString(account.mid(at + 1));
}

QString missingRight(const SqlClient& server, const Failure& failure, const QString& what,
                     const QString& grant) {
    const auto* refusal = dynamic_cast<const ClientFailure*>(&failure);
    // ER_DBACCESS_DENIED_ERROR, ER_TABLEACCESS_DENIED_ERROR, ER_SPECIFIC_ACCESS_DENIED_ERROR
    if (!refusal || (refusal->code() != 1044 && refusal->code() != 1142 && refusal->code() != 1227))
        return {};
    const QString account = server.account();
    return QStringLiteral("o usuário %1 não tem o direito de %2; falta: GRANT %3 TO %1;")
        .arg(account, what, grant);
}

}  // namespace tervalo
