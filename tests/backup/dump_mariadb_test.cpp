#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "backup/dump_command.h"
#include "platform/failure.h"
#include "platform/run_system.h"
#include "tests/support/files.h"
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
QString dumpInto(const Connection& erp, const QString& dumpFile, const DumpOptions& options = {}) {
    PosixRunSystem system;
    try {
        MysqldumpRunner(erp, system).runDump(dumpFile, options);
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

// The user's grants decide before the dump whether it takes the routines and events: a procedure
// whose definer is another account needs SELECT on mysql.proc, an event needs EVENT on the
// database. A user without them is told why in one line and dumps the tables as before, where the
// same dump with --routines --events would have failed.
TEST_F(RealDump, RoutinesAndEventsGoIntoTheDumpWhenTheUserMayReadThem) {
    test::runAdminSql(QStringLiteral(
        "DROP DATABASE IF EXISTS dump_rotinas; CREATE DATABASE dump_rotinas;"
        "CREATE TABLE dump_rotinas.notas (id INT PRIMARY KEY); INSERT INTO dump_rotinas.notas VALUES (1);"
        "CREATE DEFINER='root'@'localhost' PROCEDURE dump_rotinas.soma(IN a INT) SELECT a + 1;"
        "CREATE DEFINER='root'@'localhost' EVENT dump_rotinas.limpeza ON SCHEDULE EVERY 1 DAY "
        "STARTS '2030-01-01 03:00:00' DO DELETE FROM dump_rotinas.notas;"));
    const QString host = db_.value(QStringLiteral("DB_HOST"));
    const QString account = QStringLiteral("'dump_rotinas'@") + sqlString(host);
    const QString heading =
        QStringLiteral("Procedimentos e eventos fora do backup: o usuário dump_rotinas@%1 não tem ")
            .arg(host);
    const struct {
        const char* label;
        QString grants;
        QString problem;  // empty: the dump takes them
    } rows[] = {
        {"reads mysql.proc, holds EVENT",
         QStringLiteral("GRANT ALL ON dump_rotinas.* TO %1; GRANT SELECT ON mysql.proc TO %1;"), QString()},
        {"global SELECT, EVENT by pattern",
         QStringLiteral("GRANT SELECT ON *.* TO %1; GRANT EVENT, LOCK TABLES ON `dump\\_rot%`.* TO %1;"),
         QString()},
        {"holds EVENT only", QStringLiteral("GRANT ALL ON dump_rotinas.* TO %1;"),
         heading + QStringLiteral("o direito SELECT em mysql.proc.")},
        {"holds neither",
         QStringLiteral("GRANT SELECT, LOCK TABLES, SHOW VIEW, EXECUTE, TRIGGER ON dump_rotinas.* TO %1;"),
         heading + QStringLiteral("os direitos SELECT em mysql.proc e EVENT no banco `dump_rotinas`.")},
    };
    const QString dumpFile = dumpFilePath(programFolder_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::runAdminSql(
            QStringLiteral("DROP USER IF EXISTS %1; CREATE USER %1 IDENTIFIED BY 'rotinas-1';").arg(account) +
            row.grants.arg(account));
        ConnectionSettings s = settings(QStringLiteral("rotinas-1"));
        s.user = QStringLiteral("dump_rotinas");
        s.database = QStringLiteral("dump_rotinas");
        Connection erp(s);
        EXPECT_EQ(programObjectsProblem(erp), row.problem);

        DumpOptions options;
        options.programObjects = row.problem.isEmpty();
        ASSERT_EQ(dumpInto(erp, dumpFile, options), QString());
        const QByteArray content = test::readBytes(dumpFile);
        EXPECT_TRUE(content.contains("INSERT INTO `notas`"));
        EXPECT_EQ(content.contains("PROCEDURE `soma`"), options.programObjects);
        EXPECT_EQ(content.contains("EVENT `limpeza`"), options.programObjects);
        if (!options.programObjects) {
            options.programObjects = true;
            EXPECT_NE(dumpInto(erp, dumpFile, options), QString());
        }
    }
    test::runAdminSql(QStringLiteral("DROP USER %1; DROP DATABASE dump_rotinas;").arg(account));
}
