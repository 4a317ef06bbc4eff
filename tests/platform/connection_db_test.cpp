#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "tests/support/sandbox_connection.h"
#include "tests/support/test_env.h"

using namespace tervalo;

// A failed comparison shows the client library's message as text.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

using test::sandboxSettings;
using test::tryExecute;

namespace {

// Runs the database sandbox script with a command on a folder; returns its standard error when it
// fails.
QString runSandboxScript(const QString& command, const QString& folder) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(QStringLiteral("bash"), {QStringLiteral(TERVALO_DB_SANDBOX), command, folder});
    if (!p.waitForFinished(180000)) return QStringLiteral("db_sandbox.sh %1 did not end").arg(command);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
    return QString::fromUtf8(p.readAllStandardError());
}

// A server of this test's own, so that stopping it disturbs no other test; stopped at the end.
class PrivateServer {
public:
    PrivateServer() : folder_(dir_.filePath(QStringLiteral("db"))) {}
    ~PrivateServer() { runSandboxScript(QStringLiteral("stop"), folder_); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    QString start() { return runSandboxScript(QStringLiteral("start"), folder_); }
    QString restart() { return runSandboxScript(QStringLiteral("restart"), folder_); }
    QString stop() { return runSandboxScript(QStringLiteral("stop"), folder_); }

    ConnectionSettings settings() const {
        QFile file(folder_ + QStringLiteral("/env"));
        ConnectionSettings s;
        if (!file.open(QIODevice::ReadOnly)) return s;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString value = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
            if (line.startsWith("DB_NAME=")) s.database = value;
            if (line.startsWith("DB_HOST=")) s.host = value;
            if (line.startsWith("DB_USER=")) s.user = value;
            if (line.startsWith("DB_PASSWORD=")) s.password = value;
            if (line.startsWith("DB_PORT=")) s.port = value.toInt();
        }
        return s;
    }

private:
    QTemporaryDir dir_;
    QString folder_;
};

// A database of this file's own for the tables its tests create: other tests dump `erp` at the
// same time, and a table that comes and goes there fails their dumps.
QString scratchDatabase() {
    const ConnectionSettings sandbox = sandboxSettings();
    test::runAdminSql(QStringLiteral("CREATE DATABASE IF NOT EXISTS conexao_teste CHARACTER SET utf8mb4;\n"
                                     "GRANT ALL ON conexao_teste.* TO '%1'@'%2';")
                          .arg(sandbox.user, sandbox.host));
    return QStringLiteral("conexao_teste");
}

}  // namespace

TEST(ConnectionDb, FailuresCarryTheClientLibrarysText) {
    const ConnectionSettings sandbox = sandboxSettings();
    const QString wrongPassword = QStringLiteral("Errada-%1").arg(sandbox.password);
    const struct {
        const char* name;
        ConnectionSettings settings;
        QString messageStart;
    } rows[] = {
        {"wrong port",
         {sandbox.database, sandbox.host, sandbox.user, sandbox.password, 1},
         QStringLiteral("Can't connect to server on '%1'").arg(sandbox.host)},
        {"wrong password",
         {sandbox.database, sandbox.host, sandbox.user, wrongPassword, sandbox.port},
         QStringLiteral("Access denied for user '%1'@").arg(sandbox.user)},
        {"unknown database",
         {QStringLiteral("nao_existe"), sandbox.host, sandbox.user, sandbox.password, sandbox.port},
         QStringLiteral("Access denied for user '%1'@").arg(sandbox.user)},
        {"port beyond 16 bits",
         {sandbox.database, sandbox.host, sandbox.user, sandbox.password, 65536 + sandbox.port},
         QStringLiteral("Porta de conexão inválida: %1").arg(65536 + sandbox.port)},
        {"NUL in the host",
         {sandbox.database, sandbox.host + QChar(u'\0') + QStringLiteral("x"), sandbox.user, sandbox.password,
          sandbox.port},
         QStringLiteral("As configurações de conexão contêm um caractere nulo.")},
        // a damaged server file can move the password into the host's line
        {"password as the host",
         {sandbox.database, sandbox.password, sandbox.user, sandbox.password, sandbox.port},
         QStringLiteral("'<texto de %1 caracteres>' não é um nome de servidor válido")
             .arg(sandbox.password.size())},
        {"host with a slash",
         {sandbox.database, QStringLiteral("db/1"), sandbox.user, sandbox.password, sandbox.port},
         QStringLiteral("'<texto de 4 caracteres>' não é um nome de servidor válido")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Connection erp(r.settings);
        const QString message = tryExecute(erp, QStringLiteral("select 1"));
        EXPECT_TRUE(message.startsWith(r.messageStart)) << message.toStdString();
        EXPECT_FALSE(message.contains(sandbox.password)) << message.toStdString();
        EXPECT_FALSE(erp.isOpen());
    }
}

TEST(ConnectionDb, StaysOpenUntilClosedAndReopensOnTheNextStatement) {
    Connection erp(sandboxSettings());
    erp.close();  // closing a closed connection does nothing
    EXPECT_EQ(tryExecute(erp, QStringLiteral("select 1")), QString());
    EXPECT_TRUE(erp.isOpen());

    EXPECT_EQ(tryExecute(erp, QStringLiteral("select * from nao_existe")),
              QStringLiteral("Table 'erp.nao_existe' doesn't exist"));
    EXPECT_TRUE(erp.isOpen());
    EXPECT_EQ(tryExecute(erp, QString()), QStringLiteral("Query was empty"));

    // Settings change only the next opening.
    erp.setPort(1);
    EXPECT_EQ(tryExecute(erp, QStringLiteral("select 1")), QString());
    erp.close();
    erp.close();
    EXPECT_FALSE(erp.isOpen());
    EXPECT_NE(tryExecute(erp, QStringLiteral("select 1")), QString());
    erp.setPort(sandboxSettings().port);
    EXPECT_EQ(tryExecute(erp, QStringLiteral("select 1")), QString());

    Connection moved(std::move(erp));
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(tryExecute(moved, QStringLiteral("select 1")), QString());

    // A text beyond ASCII travels as UTF-8 and arrives intact.
    const QString table = scratchDatabase() + QStringLiteral(".config_conexao_teste");
    EXPECT_EQ(tryExecute(moved, QStringLiteral("drop table if exists %1").arg(table)), QString());
    EXPECT_EQ(
        tryExecute(moved, QStringLiteral("create table %1 (v varchar(20)) character set utf8mb4").arg(table)),
        QString());
    EXPECT_EQ(tryExecute(moved, QStringLiteral("insert into %1 values ('São €')").arg(table)), QString());
    EXPECT_EQ(test::runAdminSql(QStringLiteral("select hex(v) from %1").arg(table)),
              QStringLiteral("53C3A36F20E282AC\n"));
    EXPECT_EQ(tryExecute(moved, QStringLiteral("drop table %1").arg(table)), QString());
}

// The server drops a connection that stayed idle past its wait_timeout; the next statement opens a
// new one instead of failing with "Server has gone away".
TEST(ConnectionDb, LinkDroppedByTheServersIdleTimeoutIsOpenedAgain) {
    const ConnectionSettings sandbox = sandboxSettings();
    // A user of its own, so that the server's process list shows this test's connections only.
    const QString account = QStringLiteral("'reconexao_teste'@'%1'").arg(sandbox.host);
    test::runAdminSql(QStringLiteral("DROP USER IF EXISTS %1;\n"
                                     "CREATE USER %1 IDENTIFIED BY 'Reconexao 1';\n"
                                     "GRANT ALL ON erp.* TO %1;\n")
                          .arg(account));
    const auto connectionIds = [] {
        return test::runAdminSql(
            QStringLiteral("select id from information_schema.processlist where user = 'reconexao_teste'"));
    };

    ConnectionSettings settings = sandbox;
    settings.user = QStringLiteral("reconexao_teste");
    settings.password = QStringLiteral("Reconexao 1");
    Connection erp(settings);
    ASSERT_EQ(tryExecute(erp, QStringLiteral("set session wait_timeout = 1")), QString());
    const QString first = connectionIds();
    ASSERT_FALSE(first.isEmpty());
    // Waits until the server has really dropped the idle link, however slow the machine.
    for (int i = 0; i < 600 && !connectionIds().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(connectionIds(), QString()) << "the server kept the idle connection";
    EXPECT_TRUE(erp.isOpen());

    EXPECT_EQ(tryExecute(erp, QStringLiteral("select 1")), QString());
    EXPECT_TRUE(erp.isOpen());
    const QString second = connectionIds();
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    test::runAdminSql(QStringLiteral("DROP USER %1;").arg(account));
}

// A query's rows keep NULL apart from any text. A connection whose statements may not run twice
// fails a statement whose link was lost while it ran, never sending it again, and opens a new link
// for the next one.
TEST(ConnectionDb, RowsKeepNullApartAndAStatementThatMayNotRunTwiceIsSentOnce) {
    Connection erp(sandboxSettings());
    const QList<QStringList> rows =
        erp.rows(QStringLiteral("SELECT NULL, '', 'NULL', 'a\\tb\\nç' UNION ALL SELECT 1, 2, 3, 4"));
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(rows[0].size(), 4);
    EXPECT_TRUE(rows[0][0].isNull());
    EXPECT_FALSE(rows[0][1].isNull());
    EXPECT_EQ(rows[0][1], QString());
    EXPECT_EQ(rows[0][2], QStringLiteral("NULL"));
    EXPECT_EQ(rows[0][3], QStringLiteral("a\tb\nç"));
    EXPECT_EQ(rows[1], QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("4")}));
    EXPECT_EQ(erp.rows(QStringLiteral("DO 1")), QList<QStringList>());

    scratchDatabase();
    test::runAdminSql(QStringLiteral(
        "DROP TABLE IF EXISTS conexao_teste.uma_vez; CREATE TABLE conexao_teste.uma_vez (n INT);"));
    erp.setRepeatable(false);
    const QString id = erp.queryValue(QStringLiteral("SELECT CONNECTION_ID()"));
    std::thread killer([&] {
        // Once the statement runs, its link is cut.
        for (int i = 0; i < 200; ++i) {
            if (!test::runAdminSql(
                     QStringLiteral("SELECT id FROM information_schema.processlist WHERE id = %1 "
                                    "AND info LIKE 'INSERT INTO conexao_teste.uma_vez%'")
                         .arg(id))
                     .isEmpty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        test::runAdminSql(QStringLiteral("KILL CONNECTION %1").arg(id));
    });
    EXPECT_THROW(erp.execute(QStringLiteral("INSERT INTO conexao_teste.uma_vez SELECT SLEEP(5)")),
                 ClientFailure);
    killer.join();
    EXPECT_EQ(erp.rows(QStringLiteral("SELECT COUNT(*) FROM conexao_teste.uma_vez")),
              QList<QStringList>({{QStringLiteral("0")}}));
    test::runAdminSql(QStringLiteral("DROP TABLE conexao_teste.uma_vez;"));
}

// A server restarted between two statements costs the second one nothing; a server that stays
// down fails the statement with the client library's text, after one new attempt to connect.
TEST(ConnectionDb, ServerRestartedBetweenStatementsIsReachedAgain) {
    PrivateServer server;
    ASSERT_EQ(server.start(), QString());
    Connection erp(server.settings());
    ASSERT_EQ(tryExecute(erp, QStringLiteral("update sistema_configuracao set gerando_backup = 'S'")),
              QString());

    ASSERT_EQ(server.restart(), QString());
    EXPECT_EQ(tryExecute(erp, QStringLiteral("update sistema_configuracao set gerando_backup = 'N'")),
              QString());
    EXPECT_TRUE(erp.isOpen());

    ASSERT_EQ(server.stop(), QString());
    const QString message = tryExecute(erp, QStringLiteral("select 1"));
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("Can't connect to server on '%1'").arg(erp.settings().host)))
        << message.toStdString();
    EXPECT_FALSE(erp.isOpen());
}

// A statement that waits for a table another session locked hits the read time-out: it is not
// taken for a lost connection and run again, and its message says what it waited for.
TEST(ConnectionDb, StatementBlockedByATableLockFailsWithTheWait) {
    const QString table = scratchDatabase() + QStringLiteral(".trava_teste");
    Connection holder(sandboxSettings());
    ASSERT_EQ(tryExecute(holder, QStringLiteral("create table if not exists %1 (v int)").arg(table)),
              QString());
    ASSERT_EQ(tryExecute(holder, QStringLiteral("lock tables %1 write").arg(table)), QString());

    Connection erp(sandboxSettings());
    erp.setReadTimeout(2);
    EXPECT_EQ(tryExecute(erp, QStringLiteral("update %1 set v = 1").arg(table)),
              QStringLiteral("O comando esperou 2 segundos pela tabela sem resposta do servidor "
                             "(uma tabela bloqueada por outra sessão?)"));
    EXPECT_FALSE(erp.isOpen());

    ASSERT_EQ(tryExecute(holder, QStringLiteral("unlock tables")), QString());
    EXPECT_EQ(tryExecute(erp, QStringLiteral("update %1 set v = 2").arg(table)), QString());
    EXPECT_EQ(tryExecute(holder, QStringLiteral("drop table %1").arg(table)), QString());
}
