#include "platform/mysql_connection.h"

#include <utility>

#include <errmsg.h>
#include <mysql.h>

#include "platform/failure.h"

namespace tervalo {

namespace {

QString clientError(MYSQL* mysql) {
    return QString::fromUtf8(mysql_error(mysql));
}

}  // namespace

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : settings_(std::move(other.settings_)), mysql_(std::exchange(other.mysql_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        settings_ = std::move(other.settings_);
        mysql_ = std::exchange(other.mysql_, nullptr);
    }
    return *this;
}

void Connection::open() {
    if (mysql_) return;
    const ConnectionSettings& s = settings_;
    // A NUL would cut a value short on its way to the client library.
    for (const QString* value : {&s.database, &s.host, &s.user, &s.password}) {
        if (value->contains(QChar(u'\0'))) {
            throw Failure(QStringLiteral("As configurações de conexão contêm um caractere nulo."));
        }
    }
    if (s.port < 0 || s.port > 65535) {
        throw Failure(QStringLiteral("Porta de conexão inválida: %1").arg(s.port));
    }

    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) throw Failure(QStringLiteral("Não foi possível iniciar o cliente MySQL."));
    const unsigned connectTimeout = kConnectTimeoutSeconds;
    const unsigned readTimeout = kReadTimeoutSeconds;
    const unsigned writeTimeout = kWriteTimeoutSeconds;
    const unsigned noLocalInfile = 0;
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    const QByteArray host = s.host.toUtf8();
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();
    const QByteArray database = s.database.toUtf8();
    // "localhost" (or no host) goes through the local socket, as the client library decides.
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(),
                            static_cast<unsigned>(s.port), nullptr, 0)) {
        const QString message = clientError(mysql);
        mysql_close(mysql);
        throw Failure(message);
    }
    mysql_ = mysql;
}

void Connection::close() {
    if (!mysql_) return;
    mysql_close(mysql_);
    mysql_ = nullptr;
}

void Connection::execute(const QString& sql) {
    open();
    const QByteArray statement = sql.toUtf8();
    if (mysql_real_query(mysql_, statement.constData(), static_cast<unsigned long>(statement.size())) != 0) {
        const QString message = clientError(mysql_);
        const unsigned error = mysql_errno(mysql_);
        // A lost link is closed, so that the next statement (the run's closing one) connects again.
        if (error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST) close();
        throw Failure(message);
    }
    // A statement that returns rows leaves them on the wire until they are read.
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        mysql_free_result(result);
    } else if (mysql_field_count(mysql_) != 0) {
        throw Failure(clientError(mysql_));
    }
}

}  // namespace tervalo
