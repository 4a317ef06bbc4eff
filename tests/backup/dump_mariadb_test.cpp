#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "backup/dump_command.h"
#include "platform/failure.h"
#include "platform/run_system.h"
#include "tests/support/test_env.h"

using namespace tervalo;

namespace {

// Leading and trailing blanks, both quotes, a backslash and what a command interpreter or an
// option file would read specially.
const QString kPassword = QStringLiteral(" Se nha \"x\" & | < > ^ % \\ # ; 'y' fim ");

QString sqlString(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Dumps with the real runner; the failure's message, empty after a good dump.
QString dumpInto(const Connection& erp, const QString& dumpFile) {
    PosixRunSystem system;
    try {
        MysqldumpRunner(erp, system).runDump(dumpFile, DumpOptions{});
    } catch (const Failure& f) {
        return f.message();
    }
    return QString();
}

class RealDump : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = test::databaseSandbox();
        ASSERT_FALSE(db_.value(QStringLiteral("DB_PORT")).isEmpty());
        const QString account =
            QStringLiteral("'dump_teste'@") + sqlString(db_.value(QStringLiteral("DB_HOST")));
        test::runAdminSql(QStringLiteral("DROP USER IF EXISTS %1;\n"
                                         "CREATE USER %1 IDENTIFIED BY %2;\n"
                                         "GRANT ALL ON erp.* TO %1;\n"
                                         "GRANT RELOAD, PROCESS ON *.* TO %1;\n")
                              .arg(account, sqlString(kPassword)));
        ASSERT_TRUE(root_.isValid());
        programFolder_ = root_.filePath(QStringLiteral("Pasta do sistema")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(programFolder_ + QStringLiteral("backup")));
    }

    ConnectionSettings settings(const QString& password) const {
        ConnectionSettings s;
        s.database = db_.value(QStringLiteral("DB_NAME"));
        s.host = db_.value(QStringLiteral("DB_HOST"));
        s.user = QStringLiteral("dump_teste");
        s.password = password;
        s.port = db_.value(QStringLiteral("DB_PORT")).toInt();
        return s;
    }

    QMap<QString, QString> db_;
    QTemporaryDir root_;
    QString programFolder_;
};

}  // namespace

TEST_F(RealDump, PasswordWithSpecialCharactersDumpsIntoFolderWithBlank) {
    const Connection erp(settings(kPassword));
    const QString dumpFile = dumpFilePath(programFolder_);
    ASSERT_EQ(dumpInto(erp, dumpFile), QString());

    QFile dump(dumpFile);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray content = dump.readAll();
    EXPECT_TRUE(content.contains("CREATE TABLE `sistema_configuracao`"));
    const QList<QByteArray> lines = content.trimmed().split('\n');
    EXPECT_TRUE(lines.last().startsWith("-- Dump completed")) << lines.last().toStdString();
    EXPECT_TRUE(dumpLooksComplete(dumpFile));
}

TEST_F(RealDump, WrongPasswordEndsWithNonZeroStatus) {
    const Connection erp(settings(kPassword + QStringLiteral("errada")));
    const QString dumpFile = dumpFilePath(programFolder_);
    const QString error = dumpInto(erp, dumpFile);
    EXPECT_TRUE(error.startsWith(QStringLiteral("O mysqldump terminou com o código ")))
        << error.toStdString();
    EXPECT_NE(error, QStringLiteral("O mysqldump terminou com o código 0"));
    EXPECT_FALSE(dumpLooksComplete(dumpFile));
}

// For "localhost" the connection goes through the local socket, and the dump must reach the server
// the same way: with nothing listening on the port, a dump over TCP would fail.
TEST_F(RealDump, LocalhostDumpsThroughTheConnectionsSocket) {
    ConnectionSettings s = settings(db_.value(QStringLiteral("DB_PASSWORD")));
    s.host = QStringLiteral("localhost");
    s.user = db_.value(QStringLiteral("DB_USER"));
    s.port = 1;
    const QString socket = db_.value(QStringLiteral("DB_SOCKET"));
    Connection erp(s);
    // The client library takes the socket from MYSQL_UNIX_PORT when it starts, at the process's
    // first connection; mysqldump must not find it there, only in its arguments.
    ::setenv("MYSQL_UNIX_PORT", socket.toLocal8Bit().constData(), 1);
    QString failure;
    try {
        erp.open();
    } catch (const Failure& f) {
        failure = f.message();
    }
    ::unsetenv("MYSQL_UNIX_PORT");
    ASSERT_EQ(failure, QString());
    EXPECT_EQ(erp.socketPath(), socket);

    const QString dumpFile = dumpFilePath(programFolder_);
    ASSERT_EQ(dumpInto(erp, dumpFile), QString());
    EXPECT_TRUE(dumpLooksComplete(dumpFile));
}
