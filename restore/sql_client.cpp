#include "restore/sql_client.h"

#include <cerrno>

#include "platform/client_arguments.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

// The client's batch output writes tab, newline, NUL and backslash as \t \n \0 \\.
QString unescapeField(const QByteArray& field) {
    QByteArray plain;
    for (qsizetype i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            const char next = field[++i];
            c = next == 't' ? '\t' : next == 'n' ? '\n' : next == '0' ? '\0' : next;
        }
        plain.append(c);
    }
    return QString::fromUtf8(plain);
}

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

QList<QStringList> SqlClient::run(const QString& sql) const {
    ChildProcess child;
    start(child, {QStringLiteral("--batch"), QStringLiteral("--skip-column-names")}, true);
    // The statements are short: the pipe takes them whole before the client answers.
    child.writeInput(sql.toUtf8());
    child.closeInput();
    QByteArray output;
    const bool read = child.readOutput(output);
    const int readError = errno;
    checkEnd(child.wait());
    if (!read)
        throw Failure(QStringLiteral("Não foi possível ler a resposta do mysql: ") +
                      systemErrorText(readError));
    QList<QStringList> rows;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty()) continue;
        QStringList fields;
        for (const QByteArray& field : line.split('\t')) fields << unescapeField(field);
        rows << fields;
    }
    return rows;
}

}  // namespace tervalo
