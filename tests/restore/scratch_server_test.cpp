#include "restore/scratch_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/run_system.h"
#include "platform/stop_signals.h"
#include "restore/restore_output.h"
#include "tests/support/files.h"
#include "tests/support/test_env.h"

using namespace tervalo;

namespace {

// The clock, the pauses and the stop signal of the process itself.
RunSystem& realSystem() {
    static PosixRunSystem system;
    return system;
}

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

// A temporary folder that the drill's account (run by root) can reach, as /tmp's own folders are.
struct ReachableDir : QTemporaryDir {
    ReachableDir() { ::chmod(QFile::encodeName(path()).constData(), 0755); }
};

// The account the server runs as: the dedicated one or nobody when run by root, else this user.
uid_t expectedServerUid() {
    if (::geteuid() != 0) return ::geteuid();
    const passwd* account = ::getpwnam(kDrillAccount);
    if (account == nullptr) account = ::getpwnam("nobody");
    return account == nullptr ? 0 : account->pw_uid;
}

// The real user id in /proc/<pid>/status ("Uid:\treal\teffective...").
long uidOf(qint64 pid) {
    for (const QByteArray& line : test::readBytes(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("Uid:")) return line.mid(4).trimmed().split('\t').value(0).toLong();
    }
    return -1;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct ClientRun {
    int exitCode;
    QString out;
    QString err;
};

// Runs sql with the mysql client on the server's socket with the settings c.
ClientRun runAs(const ScratchServer& server, const ConnectionSettings& c, const QString& sql) {
    QStringList arguments{
        QStringLiteral("--no-defaults"),    QStringLiteral("--socket=") + server.socketPath(),
        QStringLiteral("--host=") + c.host, QStringLiteral("--user=") + c.user,
        QStringLiteral("--batch"),          QStringLiteral("--skip-column-names")};
    if (!c.password.isEmpty()) arguments << QStringLiteral("--password=") + c.password;
    if (!c.database.isEmpty()) arguments << QStringLiteral("--database=") + c.database;
    QProcess client;
    client.start(QStringLiteral("mysql"), arguments << QStringLiteral("-e") << sql);
    client.waitForFinished(-1);
    return {client.exitCode(), QString::fromUtf8(client.readAllStandardOutput()),
            QString::fromUtf8(client.readAllStandardError())};
}

// Runs sql as root, as connection() says; its output rows.
QString runClient(const ScratchServer& server, const QString& sql) {
    const ClientRun run = runAs(server, server.connection(), sql);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return run.out;
}

TEST(ScratchServer, RunsOnItsSocketOnlyAndLeavesNothingWhenStopped) {
    ReachableDir parent;
    ASSERT_TRUE(parent.isValid());
    ScratchServer server(realSystem(), parent.path());
    const QString folder = server.folder();
    const qint64 pid = server.processId();
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(folder.startsWith(parent.path() + QStringLiteral("/tervalo-ensaio-")));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Never root: run by root, the server and its folder belong to the drill's account.
    EXPECT_EQ(status.st_uid, expectedServerUid());
    EXPECT_EQ(uidOf(pid), long(expectedServerUid()));
    if (::geteuid() == 0) {
        EXPECT_NE(uidOf(pid), 0);
    }
    EXPECT_TRUE(server.connection().database.isEmpty());
    EXPECT_TRUE(server.connection().password.isEmpty());

    EXPECT_EQ(runClient(server, QStringLiteral("create database x; create table x.t (i int); "
                                               "insert into x.t values (1); select count(*) from x.t; "
                                               "select @@skip_networking, @@max_allowed_packet, "
                                               "@@event_scheduler")),
              QStringLiteral("1\n1\t1073741824\tOFF\n"));
    // An archive's event is created but never runs.
    EXPECT_EQ(runClient(server, QStringLiteral("create event x.e on schedule every 1 second do "
                                               "insert into x.t values (2); do sleep(1.5); "
                                               "select count(*) from x.t")),
              QStringLiteral("1\n"));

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
        ReachableDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString parent = temporary.path() + c.parentBelow;
        if (c.parentBelow == u'/' + longName) {
            ASSERT_TRUE(QDir().mkdir(parent));
        }
        qputenv("TERVALO_FAKE_INSTALL", c.install);
        qputenv("TERVALO_FAKE_SERVER", c.server);
        try {
            ScratchServer server(realSystem(), parent, {kFakeServer, kFakeServer});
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
    ReachableDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString parent = temporary.path() + QStringLiteral("/p");
    ASSERT_TRUE(QDir().mkdir(parent));
    // Written by the installer, which runs as the drill's account when run by root.
    const QString pids = temporary.path() + QStringLiteral("/pids");
    test::writeBytes(pids, {});
    ::chmod(QFile::encodeName(pids).constData(), 0666);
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
                ScratchServer server(realSystem(), parent, {kFakeServer, kFakeServer});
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

// Killed outright, the drill cannot stop what it started: the installer and its helper, which
// changed their user and so lost the kill-on-parent-death setting, still end with it.
TEST(ScratchServerDeathTest, AKilledDrillTakesItsProgramsAlong) {
    ReachableDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString pids = temporary.path() + QStringLiteral("/pids");
    test::writeBytes(pids, {});
    ::chmod(QFile::encodeName(pids).constData(), 0666);
    EXPECT_EXIT(
        {
            qputenv("TERVALO_FAKE_INSTALL", "hang");
            qputenv("TERVALO_FAKE_PIDS", QFile::encodeName(pids));
            std::thread killer([&] {
                while (test::readBytes(pids).isEmpty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::kill(::getpid(), SIGKILL);
            });
            ScratchServer server(realSystem(), temporary.path(), {kFakeServer, kFakeServer});
            killer.join();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const QList<QByteArray> ids = test::readBytes(pids).trimmed().split(' ');
    ASSERT_EQ(ids.size(), 2) << test::readBytes(pids).constData();
    EXPECT_TRUE(processEnds(ids[0].toLongLong()));
    EXPECT_TRUE(processEnds(ids[1].toLongLong()));
}

// The account for an archive's statements: everything inside its database, nothing outside it.
TEST(ScratchServer, TheContainedAccountReachesItsDatabaseAlone) {
    ReachableDir parent;
    ASSERT_TRUE(parent.isValid());
    ScratchServer server(realSystem(), parent.path());
    runClient(server, QStringLiteral("create database outra; create table outra.t (i int); "
                                     "create database cargaXdb"));
    const ConnectionSettings contained = server.containedConnection(QStringLiteral("carga_db"));
    EXPECT_EQ(contained.user, QStringLiteral("tervalo_carga"));
    EXPECT_EQ(contained.database, QStringLiteral("carga_db"));
    EXPECT_EQ(contained.password.size(), 32);
    // A second call makes the account anew, with a new password.
    EXPECT_NE(server.containedConnection(QStringLiteral("carga_db")).password, contained.password);
    ConnectionSettings created = server.containedConnection(QStringLiteral("carga_db"));

    // The account creates its own database, then works inside it.
    ConnectionSettings bare = created;
    bare.database.clear();
    ASSERT_EQ(runAs(server, bare, QStringLiteral("create database carga_db")).exitCode, 0);
    const std::vector<std::pair<const char*, bool>> cases{
        {"create table t (i int); insert into t values (1)", true},
        {"create view v as select i from t", true},
        {"create trigger tr before insert on t for each row set new.i = new.i + 1", true},
        {"create procedure p() select 1", true},
        {"create event e on schedule every 1 day do delete from t", true},
        {"create temporary table tt (i int); lock tables t write; unlock tables", true},
        {"set global max_connections = 30", false},
        {"create database other", false},
        {"create table cargaXdb.t (i int)", false},  // "_" of the grant is no wildcard
        {"select user from mysql.user", false},
        {"select * from outra.t", false},
        {"insert into outra.t values (1)", false},
        {"select 1 into outfile '/tmp/tervalo-carga-saida'", false},
        {"set sql_log_bin = 0", false},
        {"create definer = root@localhost procedure q() select 1", false},
        {"grant select on carga_db.* to tervalo_carga@localhost", false},
        {"create user intruso@localhost", false},
        {"set global event_scheduler = on", false},
    };
    for (const auto& [sql, works] : cases) {
        const ClientRun run = runAs(server, created, QString::fromUtf8(sql));
        EXPECT_EQ(run.exitCode == 0, works) << sql << "\n" << run.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/tervalo-carga-saida")));
    EXPECT_EQ(runClient(server, QStringLiteral("select count(*) from outra.t; select count(*) from "
                                               "information_schema.schemata where schema_name = 'other'")),
              QStringLiteral("0\n0\n"));
}

// Root's clean-up works through the descriptors of what it made: a folder swapped for a link to
// another folder takes nothing of that folder with it.
TEST(ScratchServer, AFolderSwappedForALinkTakesNothingOutside) {
    ReachableDir parent;
    QTemporaryDir victim;
    ASSERT_TRUE(parent.isValid() && victim.isValid());
    const QString marker = victim.path() + QStringLiteral("/marcador");
    test::writeBytes(marker, "fica");
    ScratchServer server(realSystem(), parent.path());
    const QString folder = server.folder();
    const QString moved = parent.path() + QStringLiteral("/movida");
    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(victim.path()).constData(), QFile::encodeName(folder).constData()),
              0);
    server.stop();
    EXPECT_EQ(test::readBytes(marker), QByteArray("fica"));
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    // What was the drill's own is emptied where it went.
    EXPECT_TRUE(entries(moved).isEmpty()) << entries(moved).join(u' ').toStdString();
}

// A parent folder that others may change is refused before anything is made in it.
TEST(ScratchServer, RefusesAParentOthersCanChange) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: left as made
        QString expected;
    };
    const std::vector<Case> cases{
        {"world-writable", 0777, 0, QStringLiteral("pode ser alterada por outros usuários")},
        {"group-writable", 0775, 0, QStringLiteral("pode ser alterada por outros usuários")},
        {"sticky", 01777, 0, QStringLiteral("O servidor do ensaio terminou ao iniciar")},
        {"another user's", 0755, 4242, QStringLiteral("pertence a outro usuário")},
    };
    qputenv("TERVALO_FAKE_SERVER", "fail");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != 0 && ::geteuid() != 0) continue;
        ReachableDir temporary;
        const QString parent = temporary.path() + QStringLiteral("/p");
        ASSERT_TRUE(QDir().mkdir(parent));
        const QByteArray path = QFile::encodeName(parent);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(path.constData(), c.owner, c.owner), 0);
        }
        try {
            ScratchServer server(realSystem(), parent, {kFakeServer, kFakeServer});
            ADD_FAILURE() << "started";
        } catch (const Failure& failure) {
            EXPECT_TRUE(failure.message().contains(c.expected)) << failure.message().toStdString();
        }
        EXPECT_TRUE(entries(parent).isEmpty()) << entries(parent).join(u' ').toStdString();
    }
    qunsetenv("TERVALO_FAKE_SERVER");
}

// Folders of drills killed outright go at the next start; a live drill's stay.
TEST(ScratchServer, RemovesTheFoldersOfInterruptedDrills) {
    struct Case {
        const char* name;
        QByteArray pid;  // server.pid's text; empty: no such file; "fifo": a named pipe
        int ageSeconds;
        uid_t owner;  // 0: left as made
        bool removed;
    };
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    // Beyond any pid_max (at most 2^22): no such process.
    const QByteArray dead = "2147483000";
    const std::vector<Case> cases{
        {"tervalo-ensaio-morto", dead + '\n', 0, 0, true},
        {"tervalo-ensaio-vivo", self + '\n', 0, 0, false},
        {"tervalo-ensaio-velho", {}, 7200, 0, true},
        {"tervalo-ensaio-novo", {}, 60, 0, false},
        {"tervalo-ensaio-alheio", dead, 0, 4242, false},
        {"tervalo-ensaio-fila", "fifo", 0, 0, true},
        {"outra-pasta", dead, 0, 0, false},
    };
    ReachableDir parent;
    ASSERT_TRUE(parent.isValid());
    for (const Case& c : cases) {
        if (c.owner != 0 && ::geteuid() != 0) continue;
        const QString folder = parent.path() + u'/' + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/data/mysql")));
        test::writeBytes(folder + QStringLiteral("/data/mysql/user.MAD"), "x");
        if (c.pid == "fifo") {
            ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/server.pid")).constData(), 0600),
                      0);
        } else if (!c.pid.isEmpty()) {
            test::writeBytes(folder + QStringLiteral("/server.pid"), c.pid);
        }
        const QByteArray path = QFile::encodeName(folder);
        const timespec times[2] = {{::time(nullptr) - c.ageSeconds, 0}, {::time(nullptr) - c.ageSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(path.constData(), c.owner, c.owner), 0);
        }
    }
    ::testing::internal::CaptureStdout();
    removeInterruptedDrills(parent.path());
    const QString said = QString::fromStdString(::testing::internal::GetCapturedStdout());
    for (const Case& c : cases) {
        if (c.owner != 0 && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        const QString folder = parent.path() + u'/' + QString::fromLatin1(c.name);
        EXPECT_EQ(QFileInfo::exists(folder), !c.removed);
        EXPECT_EQ(
            said.contains(QStringLiteral("Removida a pasta de um ensaio interrompido: ") + folder + u'\n'),
            c.removed)
            << said.toStdString();
    }
}

// A restore's work folder: its own while the run lives (the lock on em-uso held), gone with it; a
// killed run's (nobody holds the lock, or no lock file and over an hour old) goes at the next start.
TEST(ScratchServer, RemovesTheWorkFoldersOfKilledRestoresAndKeepsALiveOne) {
    ReachableDir parent;
    ASSERT_TRUE(parent.isValid());
    std::optional<WorkFolder> live(std::in_place, parent.path());
    test::writeBytes(live->filePath(QStringLiteral("carga.zip")), "x");
    // Old enough that only its lock keeps it.
    const timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(live->folder()).constData(), old, 0), 0);
    EXPECT_EQ(QFileInfo(live->folder()).fileName().left(14), QStringLiteral("tervalo-carga-"));
    EXPECT_EQ(QFileInfo(live->folder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    struct Case {
        const char* name;
        bool lockFile;
        int ageSeconds;
        bool removed;
    };
    const std::vector<Case> cases{
        {"tervalo-carga-morta", true, 120, true},
        {"tervalo-carga-recente", true, 0, false},  // its lock may not be taken yet
        {"tervalo-carga-velha", false, 7200, true},
        {"tervalo-carga-nova", false, 60, false},
    };
    for (const Case& c : cases) {
        const QString folder = parent.path() + u'/' + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        test::writeBytes(folder + QStringLiteral("/carga.sql"), "x");
        if (c.lockFile) test::writeBytes(folder + QStringLiteral("/em-uso"), {});
        const timespec times[2] = {{::time(nullptr) - c.ageSeconds, 0}, {::time(nullptr) - c.ageSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    }
    ::testing::internal::CaptureStdout();
    removeInterruptedDrills(parent.path());
    const QString said = QString::fromStdString(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(QFileInfo::exists(live->filePath(QStringLiteral("carga.zip"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = parent.path() + u'/' + QString::fromLatin1(c.name);
        EXPECT_EQ(QFileInfo::exists(folder), !c.removed);
        EXPECT_EQ(
            said.contains(QStringLiteral("Removida a pasta de trabalho de uma restauração interrompida: ") +
                          folder + u'\n'),
            c.removed)
            << said.toStdString();
    }
    const QString folder = live->folder();
    live.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

}  // namespace
