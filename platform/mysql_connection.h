#pragma once

#include <QString>
#include <cstdint>

#include "config/settings.h"

struct st_mysql;

namespace tervalo {

// The database connection `erp`: closed until the first statement opens it, then open until
// closed. Failures carry the client library's own error text, which never holds the password.
class Connection {
public:
    // Waits on a server that does not answer, in seconds: the connection, then each read and write.
    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr unsigned kReadTimeoutSeconds = 60;
    static constexpr unsigned kWriteTimeoutSeconds = 60;

    Connection() = default;
    explicit Connection(ConnectionSettings settings);
    ~Connection();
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
    const ConnectionSettings& settings() const { return settings_; }

    // Connects with the current settings; does nothing when already open. Throws Failure.
    void open();
    // Closing a closed connection does nothing.
    void close();
    bool isOpen() const { return mysql_ != nullptr; }

    // Runs one statement, opening the connection first when it is closed. Throws Failure.
    void execute(const QString& sql);

private:
    ConnectionSettings settings_;
    st_mysql* mysql_ = nullptr;
};

// The query `qaux`: one statement at a time over its connection.
class Query {
public:
    explicit Query(Connection& connection) : connection_(&connection) {}

    // Statements here return no rows, so there is no result set to release.
    void close() {}
    void setSql(const QString& sql) { sql_ = sql; }
    const QString& sql() const { return sql_; }
    // Runs the statement through the connection (opening it when closed). Throws Failure.
    void execSql() { connection_->execute(sql_); }

private:
    Connection* connection_;
    QString sql_;
};

}  // namespace tervalo
