/*
 * Runs the server configuration writer with the sandbox settings and points ERP.INI at the file it
 * wrote. It then checks that loading the configuration gives exactly the sandbox settings and a
 * connection that opens on its first statement. ERP.INI also holds a different user and password
 * under [CONEXAO], so passing shows the server file's values take their place. Any table change
 * happens inside a transaction that is rolled back.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "tests/config/config_test_util.h"
#include "tests/support/sandbox_connection.h"
#include "tests/support/test_env.h"

using namespace tervalo;

using test::sandboxSettings;
using test::tryExecute;

TEST(ConnectionDb, WrittenServerFileReachesTheServer) {
    const ConnectionSettings sandbox = sandboxSettings();
    // The writer reads the password from standard input, ended by a newline, so an empty sandbox
    // password stops the test before anything is written.
    ASSERT_FALSE(sandbox.password.isEmpty());
    QTemporaryDir dir;
    const test::CommandResult written =
        test::runServerCfg({QStringLiteral("--database"), sandbox.database, QStringLiteral("--host"),
                            sandbox.host, QStringLiteral("--user"), sandbox.user, QStringLiteral("--port"),
                            QString::number(sandbox.port), dir.filePath(QStringLiteral("SANDBOX.CFG"))},
                           sandbox.password.toUtf8() + "\n");
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    test::writeBytes(
        dir.filePath(QStringLiteral("ERP.INI")),
        "[SERVIDOR]\r\nSERVIDOR LOGADO=SANDBOX\r\n[CONEXAO]\r\nUSUARIO=ninguem\r\nSENHA=errada\r\n");

    Configuration cfg;
    QStringList lines;
    Connection erp;
    loadConfiguration(dir.path() + u'/', cfg, lines, erp);
    test::expectSettings(erp.settings(), sandbox);
    // Loading only fills in the settings; the connection is opened by the first statement run
    // through it, as the check after the start transaction shows.
    EXPECT_FALSE(erp.isOpen());

    // Inside a transaction that is rolled back, so that other tests sharing the table see nothing.
    EXPECT_EQ(tryExecute(erp, QStringLiteral("start transaction")), QString());
    EXPECT_TRUE(erp.isOpen());
    EXPECT_EQ(tryExecute(erp, QStringLiteral("update sistema_configuracao set gerando_backup = \"N\"")),
              QString());
    // The same connection, used through its StatementRunner interface: execute throws on failure,
    // while tryExecute reports an error as text and gives an empty text on success.
    StatementRunner& qaux = erp;
    EXPECT_NO_THROW(
        qaux.execute(QStringLiteral("select gerando_backup from sistema_configuracao")));  // rows dropped
    EXPECT_NO_THROW(qaux.execute(QStringLiteral("rollback")));
    EXPECT_TRUE(erp.isOpen());
}
