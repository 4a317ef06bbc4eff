#include "restore/scratch_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/stop_signals.h"
#include "tests/support/files.h"
#include "tests/support/test_env.h"

using namespace tervalo;

namespace {

const QString kFakeServer = test::sourceDir() + QStringLiteral("/tests/restore/fake_server.sh");

// Gone, or a zombie that only waits for its parent (init, for an orphan) to collect it.
bool processGone(qint64 pid) {
    if (::kill(pid_t(pid), 0) != 0) return errno == ESRCH;
    const QByteArray stat = test::readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end >= 0 && stat.mid(end + 2, 1) == "Z";
}

// A process sent SIGKILL by someone else ends soon, but not at once: waits for it a while.
bool processEnds(qint64 pid) {
    for (int i = 0; i < 200 && !processGone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return processGone(pid);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs sql with the mysql client on the server's socket, as connection() says; its output rows.
QString runClient(const ScratchServer& server, const QString& sql) {
    const ConnectionSettings c = server.connection();
    QProcess client;
    client.start(
        QStringLiteral("mysql"),
        {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + server.socketPath(),
         QStringLiteral("--host=") + c.host, QStringLiteral("--user=") + c.user, QStringLiteral("--batch"),
         QStringLiteral("--skip-column-names"), QStringLiteral("-e"), sql});
    client.waitForFinished(-1);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    return QString::fromUtf8(client.readAllStandardOutput());
}

TEST(ScratchServer, RunsOnItsSocketOnlyAndLeavesNothingWhenStopped) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    ScratchServer server(parent.path());
    const QString folder = server.folder();
    const qint64 pid = server.processId();
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(folder.startsWith(parent.path() + QStringLiteral("/tervalo-ensaio-")));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(server.connection().database.isEmpty());
    EXPECT_TRUE(server.connection().password.isEmpty());

    EXPECT_EQ(runClient(server, QStringLiteral("create database x; create table x.t (i int); "
                                               "insert into x.t values (1); select count(*) from x.t; "
                                               "select @@skip_networking")),
              QStringLiteral("1\n1\n"));

    server.stop();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(entries(parent.path()).isEmpty()) << entries(parent.path()).join(u' ').toStdString();
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(server.processId(), 0);
    server.stop();  // again: nothing
}

TEST(ScratchServer, FindsTheMachinesServerOrSaysWhichPackageIsMissing) {
    const ServerPrograms found = findServerPrograms();
    EXPECT_TRUE(found.server.endsWith(QStringLiteral("/mariadbd")) ||
                found.server.endsWith(QStringLiteral("/mysqld")))
        << found.server.toStdString();

    // A MariaDB server without its installer cannot make a data folder: as good as missing.
    QTemporaryDir onlyServer;
    ASSERT_TRUE(QFile::copy(kFakeServer, onlyServer.path() + QStringLiteral("/mariadbd")));
    QTemporaryDir empty;
    for (const QString& folder : {empty.path(), onlyServer.path()}) {
        try {
            findServerPrograms({folder});
            ADD_FAILURE() << "found server programs in " << folder.toStdString();
        } catch (const ServerProgramsMissing& missing) {
            EXPECT_EQ(
                missing.message(),
                QStringLiteral("Os programas do servidor MariaDB não estão instalados; instale o pacote "
                               "mariadb-server."));
        }
    }
}

// Each way a start can fail: a message that says why, with the server's last log lines, and
// nothing left behind in the parent folder.
TEST(ScratchServer, AFailedStartReportsAndCleansUp) {
    struct Case {
        const char* name;
        const char* install;
        const char* server;
        QString parentBelow;  // below the temporary parent: a folder that cannot be used
        QStringList expected;
        QStringList unexpected;
    };
    const QString longName(100, u'p');
    const std::vector<Case> cases{
        {"missing parent",
         "",
         "",
         QStringLiteral("/nenhuma"),
         {QStringLiteral("Não foi possível criar ")},
         {}},
        {"socket path too long",
         "",
         "",
         u'/' + longName,
         {QStringLiteral("O caminho do soquete do servidor do ensaio passa de 107 bytes")},
         {}},
        {"installer fails",
         "fail",
         "",
         {},
         {QStringLiteral("o fake_server.sh terminou com o código 1."), QStringLiteral("linha 03\n"),
          QStringLiteral("linha 12")},
         {QStringLiteral("linha 02")}},
        {"server ends at start",
         "",
         "fail",
         {},
         {QStringLiteral("O servidor do ensaio terminou ao iniciar, com o código 1."),
          QStringLiteral("\nÚltimas linhas do registro de erros do servidor:\nlinha 03\n"),
          QStringLiteral("linha 12")},
         {QStringLiteral("linha 02")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString parent = temporary.path() + c.parentBelow;
        if (c.parentBelow == u'/' + longName) {
            ASSERT_TRUE(QDir().mkdir(parent));
        }
        qputenv("TERVALO_FAKE_INSTALL", c.install);
        qputenv("TERVALO_FAKE_SERVER", c.server);
        try {
            ScratchServer server(parent, {kFakeServer, kFakeServer});
            ADD_FAILURE() << "started";
        } catch (const Failure& failure) {
            for (const QString& part : c.expected)
                EXPECT_TRUE(failure.message().contains(part)) << failure.message().toStdString();
            for (const QString& part : c.unexpected)
                EXPECT_FALSE(failure.message().contains(part)) << failure.message().toStdString();
        }
        EXPECT_TRUE(entries(parent).isEmpty()) << entries(parent).join(u' ').toStdString();
    }
    qunsetenv("TERVALO_FAKE_INSTALL");
    qunsetenv("TERVALO_FAKE_SERVER");
}

// A stop signal while the installer runs: it is killed with the server it started, the folder
// goes, and the stop comes through as Interrupted. In a child process, as the signal stays caught.
TEST(ScratchServerDeathTest, AStopSignalEndsTheInstallerAndItsHelpers) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString parent = temporary.path() + QStringLiteral("/p");
    ASSERT_TRUE(QDir().mkdir(parent));
    const QString pids = temporary.path() + QStringLiteral("/pids");
    EXPECT_EXIT(
        {
            watchStopSignals();
            qputenv("TERVALO_FAKE_INSTALL", "hang");
            qputenv("TERVALO_FAKE_PIDS", QFile::encodeName(pids));
            // Once the installer and its helper both run.
            std::thread stopper([&] {
                while (test::readBytes(pids).isEmpty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::kill(::getpid(), SIGTERM);
            });
            int caught = 0;
            try {
                ScratchServer server(parent, {kFakeServer, kFakeServer});
            } catch (const Interrupted& stop) {
                caught = stop.signal;
            }
            stopper.join();
            const QList<QByteArray> ids = test::readBytes(pids).trimmed().split(' ');
            const bool ok = caught == SIGTERM && entries(parent).isEmpty() && ids.size() == 2 &&
                            processEnds(ids[0].toLongLong()) && processEnds(ids[1].toLongLong());
            std::fprintf(stderr, "caught %d, left %s, pids %s\n", caught,
                         qPrintable(entries(parent).join(u' ')), test::readBytes(pids).constData());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
