#pragma once

#include <cstdint>

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/failure.h"

struct st_mysql;

namespace tervalo {

// What the database connection `erp` opens with: the built-in values until the server
// configuration file replaces them.
struct ConnectionSettings {
    QString database = QStringLiteral("erp");
    QString host = QStringLiteral("localhost");
    QString user = QStringLiteral("root");  // ERP.INI [CONEXAO] USUARIO
    QString password;                       // ERP.INI [CONEXAO] SENHA
    std::int32_t port = 3306;

    bool operator==(const ConnectionSettings&) const = default;
};

// A connection that the client library refused or lost, with the library's error number (errmsg.h's,
// or the server's).
class ClientFailure : public Failure {
public:
    ClientFailure(const QString& message, unsigned code) : Failure(message), code_(code) {}
    unsigned code() const noexcept { return code_; }

private:
    unsigned code_;
};

// Runs one SQL statement, or one query whose single value is wanted; throws Failure. The backup
// run's statements go through it, so its tests can record them.
class StatementRunner {
public:
    virtual ~StatementRunner() = default;
    virtual void execute(const QString& sql) = 0;
    // Runs one query and gives its first row's first column as text: empty for no row or NULL.
    // Throws Failure as execute does.
    virtual QString queryValue(const QString& sql) = 0;
};

// The database connection `erp`: closed until the first statement opens it, then open until
// closed. Failures carry the client library's own error text, which never holds the password.
class Connection : public StatementRunner {
public:
    // Waits on a server that does not answer, in seconds: the connection, then each read and write.
    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr unsigned kReadTimeoutSeconds = 60;
    static constexpr unsigned kWriteTimeoutSeconds = 60;

    Connection() = default;
    explicit Connection(ConnectionSettings settings);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    // Each value is kept for the next opening; an open connection goes on as it is.
    void setDatabase(const QString& database) { settings_.database = database; }
    void setHost(const QString& host) { settings_.host = host; }
    void setUser(const QString& user) { settings_.user = user; }
    void setPassword(const QString& password) { settings_.password = password; }
    void setPort(std::int32_t port) { settings_.port = port; }
    // A server reached through this local socket alone (one of our own, without networking).
    void setSocket(const QString& path) { socket_ = path; }
    // The wait for each read, from the next opening on (tests shorten it); 0: no limit.
    void setReadTimeout(unsigned seconds) { readTimeoutSeconds_ = seconds; }
    // The wait for the server to answer a connection, from the next opening on.
    void setConnectTimeout(unsigned seconds) { connectTimeoutSeconds_ = seconds; }
    // Off: the statements may not be run twice. A link lost while idle is found before a statement
    // (a ping) and opened again, and a statement that loses the link fails and is never repeated.
    void setRepeatable(bool repeatable) { repeatable_ = repeatable; }
    const ConnectionSettings& settings() const { return settings_; }

    // Connects with the current settings; does nothing when already open. Throws Failure, and
    // ClientFailure when the client library could not connect.
    void open();
    // Closing a closed connection does nothing.
    void close();
    bool isOpen() const { return mysql_ != nullptr; }
    // The local socket of the last opening that went through one ("localhost"), else empty.
    const QString& socketPath() const { return socketPath_; }
    // The client library's handle of the open connection (opened first), for what only the library
    // does: following the server's binary log. Throws Failure as open() does.
    st_mysql* handle() {
        open();
        return mysql_;
    }

    // Runs one statement, opening the connection first when it is closed; a statement that finds
    // the link lost (client errors 2006, 2013) opens it again and runs once more, unless the
    // statements are not repeatable. A statement whose answer did not come within the read
    // time-out (a table locked by another session) is not run again: it fails with "O comando
    // esperou N segundos pela tabela ..." and the connection is closed. Throws Failure; the
    // server's refusal of a statement is a ClientFailure with the server's error number.
    void execute(const QString& sql) override;
    // The same, for a query: its first row's first column (empty for no row or NULL).
    QString queryValue(const QString& sql) override;
    // The same, for a query whose whole answer is wanted: its rows in order, each field as text, a
    // NULL as a null QString (isNull()) and any value, the empty one included, as a non-null one.
    QList<QStringList> rows(const QString& sql);

private:
    // Sends the statement as execute describes; its result is then waiting on the connection.
    void send(const QString& sql);

    ConnectionSettings settings_;
    unsigned readTimeoutSeconds_ = kReadTimeoutSeconds;
    unsigned connectTimeoutSeconds_ = kConnectTimeoutSeconds;
    bool repeatable_ = true;
    st_mysql* mysql_ = nullptr;
    QString socket_;
    QString socketPath_;
};

}  // namespace tervalo
