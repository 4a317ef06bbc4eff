#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/child_process.h"
#include "platform/mysql_connection.h"

namespace tervalo {

// "`name`" with each backtick doubled: any text as one identifier.
QString quoteIdentifier(const QString& name);
// "'text'" with quotes and backslashes escaped: any text as one string literal.
QString quoteString(const QString& text);

// The server a restore talks to through the mysql client.
struct SqlServer {
    ConnectionSettings settings;
    QString socket;          // a server reached only through this socket (the drill's own)
    bool ownServer = false;  // the drill's own server: the machine's option files do not apply
};

// The mysql client's arguments for server: clientArguments() with the option file when there is
// a password (for the drill's own server no option file of the machine is read, and only its socket
// reaches it), then "--default-character-set=utf8mb4" and "--max-allowed-packet=1G".
QStringList mysqlArguments(const SqlServer& server, bool withOptionFile);

// A connection to server for the restore's own short statements (one session, opened at the first
// and kept), and the mysql client started for each script. Every client that reads archive bytes
// runs with --binary-mode (no client command is interpreted) and --sandbox where the client has it.
class SqlClient {
public:
    explicit SqlClient(SqlServer server);

    const SqlServer& server() const { return server_; }

    // The flags of every client that reads bytes not of our own making: --binary-mode (no client
    // command is read from them), and where the client has them --sandbox (they are refused
    // outright) and --skip-print-query-on-error (a failing statement is not echoed).
    static QStringList untrustedInputFlags();

    // Starts a client that reads a script on its standard input, in database (one database: a
    // statement never switches to another), its output shared with ours.
    void startScript(ChildProcess& child, const QString& database) const;

    // Runs one statement of ours and returns its answer's rows (Connection::rows: a NULL is a null
    // QString). Its answer may take as long as the server needs, and a statement is never sent
    // twice. Throws Failure; a refusal by the server is a ClientFailure with its error number.
    QList<QStringList> run(const QString& sql) const;

    // The account the server knows this session by, as a GRANT names it ('user'@'host'); the
    // configured user when the server does not say.
    QString account() const;

    // Throws Failure when the client did not end with status 0.
    static void checkEnd(const SpawnResult& result);

private:
    void start(ChildProcess& child, const QStringList& extra, bool readOutput) const;

    SqlServer server_;
    mutable Connection connection_;
};

// A connection to server as SqlClient opens it: no database, no limit on an answer's wait, no
// statement sent twice.
Connection restoreConnection(const SqlServer& server);

// The message for a statement that server refused for want of a right: "o usuário X não tem o
// direito de <what>; falta: GRANT <grant> TO X;". Empty when failure is not a refused right (the
// server's errors 1044, 1142, 1227).
QString missingRight(const SqlClient& server, const Failure& failure, const QString& what,
                     const QString& grant);

}  // namespace tervalo
