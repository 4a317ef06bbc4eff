#include "platform/mysql_connection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <errmsg.h>
#include <mysql.h>

#include <QFile>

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
    : settings_(std::move(other.settings_)),
      readTimeoutSeconds_(other.readTimeoutSeconds_),
      connectTimeoutSeconds_(other.connectTimeoutSeconds_),
      repeatable_(other.repeatable_),
      mysql_(std::exchange(other.mysql_, nullptr)),
      socket_(std::move(other.socket_)),
      socketPath_(std::move(other.socketPath_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        settings_ = std::move(other.settings_);
        readTimeoutSeconds_ = other.readTimeoutSeconds_;
        connectTimeoutSeconds_ = other.connectTimeoutSeconds_;
        repeatable_ = other.repeatable_;
        mysql_ = std::exchange(other.mysql_, nullptr);
        socket_ = std::move(other.socket_);
        socketPath_ = std::move(other.socketPath_);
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
    // A value that cannot be a host name may be the password, moved there by a damaged server file:
    // refused before the client library could repeat it in its message.
    const auto hostCharacter = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
               u == u'.' || u == u'-' || u == u'_' || u == u':' || u == u'[' || u == u']';
    };
    if (!std::all_of(s.host.cbegin(), s.host.cend(), hostCharacter)) {
        throw Failure(QStringLiteral("'%1' não é um nome de servidor válido").arg(hiddenText(s.host)));
    }
    if (s.port < 0 || s.port > 65535) {
        throw Failure(QStringLiteral("Porta de conexão inválida: %1").arg(s.port));
    }

    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) throw Failure(QStringLiteral("Não foi possível iniciar o cliente MySQL."));
    const unsigned connectTimeout = connectTimeoutSeconds_;
    const unsigned readTimeout = readTimeoutSeconds_;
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
    const QByteArray socket = QFile::encodeName(socket_);
    // "localhost" (or no host) goes through the local socket, as the client library decides, or the
    // one named.
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(),
                            static_cast<unsigned>(s.port), socket.isEmpty() ? nullptr : socket.constData(),
                            0)) {
        const QString message = clientError(mysql);
        const unsigned code = mysql_errno(mysql);
        mysql_close(mysql);
        throw ClientFailure(message, code);
    }
    mysql_ = mysql;
    // The local socket the client library chose, for mysqldump to use the same.
    socketPath_ = mysql->unix_socket ? QString::fromLocal8Bit(mysql->unix_socket) : QString();
}

void Connection::close() {
    if (!mysql_) return;
    mysql_close(mysql_);
    mysql_ = nullptr;
}

void Connection::send(const QString& sql) {
    const QByteArray statement = sql.toUtf8();
    // A link lost since the last statement (the server's idle time-out, a restart) is opened again
    // once and the statement repeated: the backup's statements can all be run twice safely. Where
    // they cannot, the link is tried first and the statement sent once.
    if (!repeatable_ && mysql_ && mysql_ping(mysql_) != 0) close();
    for (int attempt = 1;; ++attempt) {
        open();
        const auto sent = std::chrono::steady_clock::now();
        if (mysql_real_query(mysql_, statement.constData(), static_cast<unsigned long>(statement.size())) ==
            0)
            break;
        const QString message = clientError(mysql_);
        const unsigned error = mysql_errno(mysql_);
        const bool lost = error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST;
        if (lost) close();
        // The client library reports a read that timed out as a lost connection (2013) too, but the
        // server is there, still running the statement: most often it waits for a table that
        // another session locked, and running it again would only wait as long once more.
        // (A quarter of a second's grace: the library's wait and this clock may round differently.)
        if (error == CR_SERVER_LOST && readTimeoutSeconds_ > 0 &&
            std::chrono::steady_clock::now() - sent >=
                std::chrono::seconds(readTimeoutSeconds_) - std::chrono::milliseconds(250)) {
            throw Failure(QStringLiteral("O comando esperou %1 segundos pela tabela sem resposta do servidor "
                                         "(uma tabela bloqueada por outra sessão?)")
                              .arg(readTimeoutSeconds_));
        }
        if (!lost || attempt == 2 || !repeatable_) throw ClientFailure(message, error);
    }
}

void Connection::execute(const QString& sql) {
    send(sql);
    // A statement that returns rows leaves them on the wire until they are read.
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        mysql_free_result(result);
    } else if (mysql_field_count(mysql_) != 0) {
        throw Failure(clientError(mysql_));
    }
}

QString Connection::queryValue(const QString& sql) {
    send(sql);
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (result == nullptr) {
        if (mysql_field_count(mysql_) != 0) throw Failure(clientError(mysql_));
        return QString();
    }
    QString value;
    MYSQL_ROW row = mysql_fetch_row(result);
    if (row != nullptr && mysql_num_fields(result) > 0 && row[0] != nullptr) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        value = QString::fromUtf8(row[0], qsizetype(lengths[0]));
    }
    mysql_free_result(result);
    return value;
}

QList<QStringList> Connection::rows(const QString& sql) {
    send(sql);
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (result == nullptr) {
        if (mysql_field_count(mysql_) != 0) throw ClientFailure(clientError(mysql_), mysql_errno(mysql_));
        return {};
    }
    QList<QStringList> rows;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        QStringList fields;
        fields.reserve(columns);
        for (unsigned i = 0; i < columns; ++i)
            fields << (row[i] ? QString::fromUtf8(row[i], qsizetype(lengths[i])) : QString());
        rows << fields;
    }
    mysql_free_result(result);
    return rows;
}

}  // namespace tervalo
