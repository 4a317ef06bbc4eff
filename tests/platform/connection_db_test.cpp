#include "platform/mysql_connection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/failure.h"
#include "tests/support/sandbox_connection.h"
#include "tests/support/test_env.h"

using namespace tervalo;

using test::sandboxSettings;
using test::tryExecute;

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
         QStringLiteral("'<texto de %1 caracteres>' não é um nome de servidor válido").arg(sandbox.password.size())},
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
    EXPECT_EQ(tryExecute(moved, QStringLiteral("drop table if exists config_conexao_teste")), QString());
    EXPECT_EQ(tryExecute(moved, QStringLiteral("create table config_conexao_teste (v varchar(20)) "
                                               "character set utf8mb4")),
              QString());
    EXPECT_EQ(tryExecute(moved, QStringLiteral("insert into config_conexao_teste values ('São €')")),
              QString());
    EXPECT_EQ(test::runAdminSql(QStringLiteral("select hex(v) from erp.config_conexao_teste")),
              QStringLiteral("53C3A36F20E282AC\n"));
    EXPECT_EQ(tryExecute(moved, QStringLiteral("drop table config_conexao_teste")), QString());
}
