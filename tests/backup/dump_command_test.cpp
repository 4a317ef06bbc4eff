/*
 * Tests the mysqldump runner and its helpers: the argument vector that buildDumpCommand builds,
 * runs of a fake mysqldump, and the checks on a finished dump file. The FakeDump fixture gives
 * each test a private root holding a program folder with a blank in its name, a bin folder with
 * the fake script first on PATH, a log folder where the fake leaves its records (args, pid,
 * option_kind, option_file, stdin, stdout_mode), and a tmp folder set as TMPDIR so that leftovers
 * can be seen. Environment changes go through ScopedEnv, so each one is undone when its holder is
 * destroyed. The tests run MysqldumpRunner with PosixRunSystem, or with SteppedSystem to control
 * the clock and the stop check, and then compare the fake's records with what buildDumpCommand
 * would produce.
 */
#include "backup/dump_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "platform/failure.h"
#include "platform/option_file.h"
#include "platform/run_system.h"
#include "tests/support/files.h"
#include "tests/support/run_fakes.h"
#include "tests/support/test_env.h"

using namespace tervalo;
using tervalo::test::writeBytes;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a QByteArray before setenv, because the pointer getenv returns
    // may no longer be valid once the variable is overwritten.
    ScopedEnv(const char* name, const QString& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = QByteArray(old);
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    }
    // A variable that was set before, even to an empty value, gets that value back; one that was
    // not set is removed again.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->constData(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Copying is forbidden because each copy would restore the old value when destroyed, so a copy
    // could undo a later change to the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, not a copy of the text, so the name must outlive the object; every
    // caller here passes a string literal.
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<QByteArray> old_;
};

// The file's bytes, or "<missing>" when there is no such file (an empty file is not a missing one).
QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", which tests use to tell a record the fake
    // never wrote from one it wrote empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Dumps with the real runner into folder's dump file; the failure's message, empty after a good dump.
QString dumpWith(const ConnectionSettings& settings, const QString& folder) {
    // Only Failure is turned into a message. Interrupted and any other exception pass through to
    // the test.
    const Connection erp(settings);
    PosixRunSystem system;
    try {
        MysqldumpRunner(erp, system).runDump(dumpFilePath(folder), DumpOptions{});
    } catch (const Failure& f) {
        return f.message();
    }
    return QString();
}

ConnectionSettings exampleSettings(const QString& password) {
    ConnectionSettings s;
    s.database = QStringLiteral("erp");
    s.host = QStringLiteral("localhost");
    s.user = QStringLiteral("backup");
    s.password = password;
    s.port = 3306;
    return s;
}

// A program folder (with a blank in its path and its backup/ folder), a fake mysqldump first on
// the search path, and a private temporary folder for the option file, all for one test.
class FakeDump : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp ends the test before its body runs, so no test runs against a
    // half-built tree.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        // The blank in the folder name checks that paths reach mysqldump as single arguments.
        programFolder_ = root_.filePath(QStringLiteral("Pasta do sistema")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(programFolder_ + QStringLiteral("backup")));
        for (const char* folder : {"bin", "log", "tmp"})
            ASSERT_TRUE(QDir(root_.path()).mkdir(QString::fromUtf8(folder)));
        const QString fake = root_.filePath(QStringLiteral("bin/mysqldump"));
        ASSERT_TRUE(QFile::copy(test::sourceDir() + QStringLiteral("/tests/backup/fake_mysqldump.sh"), fake));
        // Owner read, write and execute, group read and execute, nothing for others.
        ASSERT_TRUE(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadGroup | QFile::ExeGroup));
        // The fake's folder goes in front of the old PATH, so it is found before any real
        // mysqldump.
        path_.emplace("PATH", root_.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                  QString::fromLocal8Bit(std::getenv("PATH")));
        tmp_.emplace("TMPDIR", root_.filePath(QStringLiteral("tmp")));
        // The members are destroyed in reverse order, so log_, tmp_ and path_ restore the
        // environment before root_ deletes the tree.
        log_.emplace("TERVALO_FAKE_DUMP_LOG", root_.filePath(QStringLiteral("log")));
    }

    QByteArray record(const char* name) const {
        // Returns "<missing>" when the fake never wrote this record, for instance when it was
        // never started.
        return readAll(root_.filePath(QStringLiteral("log/")) + QString::fromUtf8(name));
    }

    // The arguments after the program's name.
    QStringList recordedArguments() const {
        QStringList arguments;
        const QByteArray raw = record("args");
        // Each argument ends with a NUL. For example, "a\0b\0" splits into "a", "b" and "". A
        // missing record gives just "<missing>", so the list ends up empty.
        for (const QByteArray& a : raw.split('\0')) arguments << QString::fromUtf8(a);
        arguments.removeLast();  // after the last NUL
        return arguments;
    }

    // Whatever the dump did, no option file or folder may stay behind.
    bool temporaryFolderEmpty() const {
        // Hidden is included so that a leftover dot-file counts, and NoDotAndDotDot keeps "." and
        // ".." from counting.
        return QDir(root_.filePath(QStringLiteral("tmp")))
            .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir root_;
    QString programFolder_;
    std::optional<ScopedEnv> path_;
    std::optional<ScopedEnv> tmp_;
    std::optional<ScopedEnv> log_;
};

}  // namespace

// Each row holds an actual vector and an expected one. An option file adds --defaults-extra-file
// right after the program name. A local host with a known socket adds --protocol=socket and
// --socket. Another host gets no protocol option, so it goes over TCP. The DumpOptions
// initializers are positional, and their fields are set in declaration order.
TEST(DumpCommand, ArgumentVectorKeepsEachValueWholeAndNoPassword) {
    const QString password = QStringLiteral("s3 cr\"et&");
    const QString optionFile = QStringLiteral("/tmp/tervalo-dump-abc/client.cnf");
    const QString socket = QStringLiteral("/run/my sql/mysqld.sock");
    const QStringList connection = {QStringLiteral("--host=localhost"), QStringLiteral("--port=3306"),
                                    QStringLiteral("--user=backup")};
    const QStringList dumpOptions = {QStringLiteral("--verbose"), QStringLiteral("--extended-insert"),
                                     QStringLiteral("erp")};
    ConnectionSettings remote = exampleSettings(password);
    remote.host = QStringLiteral("db.exemplo.com");
    QStringList remoteConnection = connection;
    remoteConnection[0] = QStringLiteral("--host=") + remote.host;
    const QString mysqldump = QStringLiteral("mysqldump");
    const QString comments = QStringLiteral("--comments");
    const QString protocol = QStringLiteral("--protocol=socket");
    const struct {
        const char* name;
        QStringList arguments;
        QStringList expected;
    } rows[] = {
        {"password in an option file, socket unknown",
         buildDumpCommand(exampleSettings(password), optionFile),
         QStringList{mysqldump, QStringLiteral("--defaults-extra-file=") + optionFile} + connection +
             QStringList{protocol, comments} + dumpOptions},
        {"no password, the connection's socket",
         buildDumpCommand(exampleSettings(QString()), QString(), socket),
         QStringList{mysqldump} + connection +
             QStringList{protocol, QStringLiteral("--socket=") + socket, comments} + dumpOptions},
        {"another host goes over TCP", buildDumpCommand(remote, QString(), socket),
         QStringList{mysqldump} + remoteConnection + QStringList{comments} + dumpOptions},
        {"one consistent snapshot", buildDumpCommand(remote, QString(), QString(), DumpOptions{true}),
         QStringList{mysqldump} + remoteConnection +
             QStringList{comments, QStringLiteral("--single-transaction")} + dumpOptions},
        {"routines, events and triggers",
         buildDumpCommand(remote, QString(), QString(), DumpOptions{false, 0, false, true}),
         QStringList{mysqldump} + remoteConnection +
             QStringList{comments, QStringLiteral("--routines"), QStringLiteral("--events"),
                         QStringLiteral("--triggers")} +
             dumpOptions},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.arguments, r.expected);
        // No argument may carry any part of the password, whether or not an option file is used.
        for (const QString& argument : r.arguments)
            EXPECT_FALSE(argument.contains(QStringLiteral("s3"))) << argument.toStdString();
    }
    // The folder must already end in a slash; backup/backup.sql is appended to it as it stands.
    EXPECT_EQ(dumpFilePath(QStringLiteral("/opt/Sis tema/")),
              QStringLiteral("/opt/Sis tema/backup/backup.sql"));

    ConnectionSettings odd = exampleSettings(password);
    // An out-of-range port is not rejected here; it is formatted as it is.
    odd.port = -1;
    const QStringList oddArguments = buildDumpCommand(odd, QString());
    EXPECT_TRUE(oddArguments.contains(QStringLiteral("--port=-1")));
}

// The password is full of quote, space and shell characters. Each row leaves something different
// at the dump's path before the run.
TEST_F(FakeDump, PasswordTravelsThroughAPipeAndTheDumpIsANewPrivateFile) {
    const QString password = QStringLiteral(" Se nha \"x\" & | < > ^ % \\ ");
    const QString dumpFile = dumpFilePath(programFolder_);
    const QString elsewhere = root_.filePath(QStringLiteral("elsewhere.sql"));
    const struct {
        const char* name;
        std::function<void()> plant;
    } rows[] = {
        {"nothing there", [] {}},
        {"an old dump", [&] { writeBytes(dumpFile, QByteArray(20000, 'x')); }},
        // a link planted at the dump's name is removed, never written through
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(elsewhere, dumpFile)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // QFile::remove deletes a link itself, not its target, so each row starts with nothing at
        // the dump's path.
        QFile::remove(dumpFile);
        row.plant();
        EXPECT_EQ(dumpWith(exampleSettings(password), programFolder_), QString());

        const QStringList arguments = recordedArguments();
        // The runner hands the option file over as /dev/fd/3. mid(1) drops the program name, which
        // the args record does not hold.
        EXPECT_EQ(arguments, buildDumpCommand(exampleSettings(password), QStringLiteral("/dev/fd/3")).mid(1));
        // A "pipe:" kind means the option file came from a pipe and was never a file on disk.
        EXPECT_TRUE(record("option_kind").startsWith("pipe:")) << record("option_kind").constData();
        EXPECT_EQ(record("option_file"), clientOptionFileText(password));
        // Standard input is /dev/null, so mysqldump can never wait at a password prompt.
        EXPECT_EQ(record("stdin"), "/dev/null\n");
        EXPECT_EQ(record("stdout_mode"), "600\n");
        EXPECT_TRUE(temporaryFolderEmpty());
        EXPECT_FALSE(QFileInfo(dumpFile).isSymLink());
        // The planted link pointed at elsewhere; if it is still absent, nothing was written
        // through the link.
        EXPECT_FALSE(QFile::exists(elsewhere));
        EXPECT_EQ(readAll(dumpFile), "-- fake dump\n-- Dump completed on 2024-03-15 10:00:00\n");
        EXPECT_TRUE(dumpLooksComplete(dumpFile));
    }
}

TEST_F(FakeDump, ADumpThatStopsGrowingIsStopped) {
    // Under this variable the fake never finishes, so its output stops growing.
    ScopedEnv stall("TERVALO_FAKE_DUMP_STALL", QStringLiteral("1"));
    const Connection erp(exampleSettings(QStringLiteral("x")));
    DumpOptions options;
    options.stallSeconds = 1;
    PosixRunSystem system;
    try {
        MysqldumpRunner(erp, system).runDump(dumpFilePath(programFolder_), options);
        ADD_FAILURE() << "the stalled dump was not stopped";
    } catch (const Failure& f) {
        // A one-second limit is still reported as 1 minute, while 3600 seconds gives 60 in the
        // test below.
        EXPECT_EQ(f.message(), QStringLiteral("O mysqldump parou de responder há 1 minutos"));
    }
    const pid_t pid = record("pid").trimmed().toInt();
    ASSERT_GT(pid, 0);
    // kill with signal 0 succeeds even on a zombie, so a nonzero result shows the process was
    // killed and also collected.
    EXPECT_NE(::kill(pid, 0), 0);  // gone, not left running
    EXPECT_FALSE(dumpLooksComplete(dumpFilePath(programFolder_)));
}

// The runner's view of the system: real pauses, a clock that moves on `stepMs` per pause, and a stop
// signal seen once the file `stopWhen` holds something.
class SteppedSystem : public test::FakeSystem {
public:
    // Each pause moves the fake clock on by this many milliseconds, which lets the run's clock
    // race ahead of the wall clock.
    std::int64_t stepMs = 0;
    QString stopWhen;

    // The real sleep still gives the child process time to run.
    void sleepMs(int milliseconds) override {
        QThread::msleep(milliseconds);
        clockMs += stepMs;
    }
    void checkStop() override {
        // A missing file has size 0, so the stop is only raised once the fake has written its pid,
        // that is, after mysqldump has started.
        if (!stopWhen.isEmpty() && QFileInfo(stopWhen).size() > 0) throw Interrupted{15};
    }
};

TEST_F(FakeDump, AStopSignalStopsMysqldumpBeforeItLeaves) {
    ScopedEnv stall("TERVALO_FAKE_DUMP_STALL", QStringLiteral("1"));
    const Connection erp(exampleSettings(QStringLiteral("x")));
    SteppedSystem system;
    // The stop comes after the child exists, so the runner must kill and collect it before the
    // Interrupted leaves runDump.
    system.stopWhen = root_.filePath(QStringLiteral("log/pid"));
    try {
        MysqldumpRunner(erp, system).runDump(dumpFilePath(programFolder_), DumpOptions{});
        ADD_FAILURE() << "the stop signal did not end the dump";
    } catch (const Interrupted& stop) {
        EXPECT_EQ(stop.signal, 15);
    }
    const pid_t pid = record("pid").trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);  // collected, not left running
    EXPECT_TRUE(temporaryFolderEmpty());
}

// An hour on the run's clock passes in a tenth of a second here: the limit is measured on that
// clock, never on the wall's.
TEST_F(FakeDump, TheStallIsMeasuredOnTheRunsClock) {
    ScopedEnv stall("TERVALO_FAKE_DUMP_STALL", QStringLiteral("1"));
    const Connection erp(exampleSettings(QStringLiteral("x")));
    SteppedSystem system;
    // Each pause adds an hour, so the 3600-second limit is passed after one pause of real time.
    system.stepMs = std::int64_t{3600} * 1000;
    DumpOptions options;
    options.stallSeconds = 3600;
    try {
        MysqldumpRunner(erp, system).runDump(dumpFilePath(programFolder_), options);
        ADD_FAILURE() << "the stalled dump was not stopped";
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), QStringLiteral("O mysqldump parou de responder há 60 minutos"));
    }
}

// If any value were read by a shell, the embedded touch commands would create marker.
TEST_F(FakeDump, ValuesThatAShellWouldReadReachMysqldumpUnchanged) {
    const QString marker = root_.filePath(QStringLiteral("touched"));
    ConnectionSettings s;
    s.database = QStringLiteral("erp & touch ") + marker;
    s.host = QStringLiteral("h|o<s>t^ %PATH% $(touch ") + marker + QLatin1Char(')');
    s.user = QStringLiteral("us\"er ; touch ") + marker;
    s.port = 3307;
    EXPECT_EQ(dumpWith(s, programFolder_), QString());
    EXPECT_EQ(recordedArguments(), buildDumpCommand(s, QString()).mid(1));
    EXPECT_FALSE(QFile::exists(marker));
    // Without a password nothing is written for it, so nothing can stop to ask for one.
    EXPECT_TRUE(record("option_file").startsWith("<missing>"));
    EXPECT_TRUE(temporaryFolderEmpty());
}

// The fake exits with the status this variable names, and the runner's message must carry that
// code.
TEST_F(FakeDump, ExitStatusIsPassedOn) {
    ScopedEnv status("TERVALO_FAKE_DUMP_STATUS", QStringLiteral("2"));
    EXPECT_EQ(dumpWith(exampleSettings(QStringLiteral("x")), programFolder_),
              QStringLiteral("O mysqldump terminou com o código 2"));
    EXPECT_TRUE(temporaryFolderEmpty());
}

// Each row makes the dump fail before mysqldump can run. errorStart is the expected text after the
// fixed prefix; it is empty when any detail will do.
TEST_F(FakeDump, NothingStartsAndNothingStaysBehindOnFailure) {
    const QString password = QStringLiteral("segredo-123");
    struct Row {
        const char* name;
        std::function<void(ConnectionSettings&, QString&, std::optional<ScopedEnv>&)> prepare;
        QString errorStart;
    };
    const QString noBackupFolder = root_.filePath(QStringLiteral("Sem backup")) + QLatin1Char('/');
    const Row rows[] = {
        {"mysqldump not on the search path",
         [&](ConnectionSettings&, QString&, std::optional<ScopedEnv>& env) {
             // The log folder holds no mysqldump, so the program cannot be found.
             env.emplace("PATH", root_.filePath(QStringLiteral("log")));
         },
         QString()},
        {"backup folder missing",
         [&](ConnectionSettings&, QString& folder, std::optional<ScopedEnv>&) { folder = noBackupFolder; },
         noBackupFolder + QStringLiteral("backup/backup.sql: ")},
        {"database name that mysqldump would read as an option",
         [&](ConnectionSettings& s, QString&, std::optional<ScopedEnv>&) {
             // A database name that starts with a hyphen would be taken by mysqldump as an option,
             // so it is refused.
             s.database = QStringLiteral("--result-file=/tmp/x");
         },
         QStringLiteral("o nome do banco de dados não pode começar com hífen: --result-file=/tmp/x")},
        {"password with a NUL",
         [&](ConnectionSettings& s, QString&, std::optional<ScopedEnv>&) {
             // A NUL could not be carried whole in the option file, so a password with one is
             // refused.
             s.password = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
         },
         QStringLiteral("a senha do banco de dados contém um caractere nulo")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionSettings s = exampleSettings(password);
        QString folder = programFolder_;
        std::optional<ScopedEnv> env;
        row.prepare(s, folder, env);
        const QString error = dumpWith(s, folder);
        // PATH is restored before the checks and the next row, since one row sets it to a folder
        // without the fake.
        env.reset();
        const QString notStarted = QStringLiteral("Não foi possível iniciar o mysqldump: ");
        // The message must say more than the prefix alone.
        EXPECT_GT(error.size(), notStarted.size());
        EXPECT_TRUE(error.startsWith(notStarted + row.errorStart)) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("segredo")));
        // A missing args record shows the fake was never started.
        EXPECT_TRUE(record("args").startsWith("<missing>"));
        EXPECT_TRUE(temporaryFolderEmpty());
    }
}

// Rows are built around a tail read from the end of the file. In the last row, the trailer, the
// y's and the newline add up to exactly 4096 bytes, so a 4096-byte tail begins right at the
// trailer's text, even though that line began earlier.
TEST(DumpLooksComplete, LastNonEmptyLineDecides) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray trailer = "-- Dump completed on 2024-03-15 10:00:00";
    const QByteArray body = "INSERT INTO t VALUES (1),(2);\n";
    struct Row {
        const char* name;
        QByteArray content;
        bool complete;
    };
    const Row rows[] = {
        {"trailer last", body + trailer + '\n', true},
        {"trailer without final newline", body + trailer, true},
        {"blank lines after the trailer", body + trailer + "\n\n  \r\n\n", true},
        {"windows line ends", body + trailer + "\r\n", true},
        {"trailer only", trailer + '\n', true},
        {"large dump, trailer at the end", QByteArray(100000, 'x') + '\n' + body + trailer + '\n', true},
        {"empty file", QByteArray(), false},
        {"no trailer", body, false},
        {"data after the trailer", trailer + '\n' + body, false},
        {"trailer cut short", body + "-- Dump compl\n", false},
        {"trailer not at line start", body + ' ' + trailer + '\n', false},
        // the last line began before the part that is read, so it cannot be the trailer
        {"long last line", body + QByteArray(5000, 'x') + trailer + '\n', false},
        // the part read begins exactly where the trailer's text stands inside a longer line
        {"long last line with the trailer's text where reading starts",
         QByteArray(1000, 'x') + trailer + QByteArray(4096 - trailer.size() - 1, 'y') + '\n', false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("backup.sql"));
        writeBytes(path, row.content);
        EXPECT_EQ(dumpLooksComplete(path), row.complete);
    }
    // A file that does not exist is never counted as complete.
    EXPECT_FALSE(dumpLooksComplete(dir.filePath(QStringLiteral("missing.sql"))));
}

// dumpClientLine returns the text of the first header comment after its "-- ", passing over a
// leading sandbox line. A statement first, a first line longer than the part read, a header
// without a line end, or an empty or missing file all give an empty string.
TEST(DumpClientLine, TheHeaderCommentAfterTheSandboxLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mariadb =
        "-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)";
    struct Row {
        const char* name;
        QByteArray content;
        const char* line;
    };
    const Row rows[] = {
        {"sandbox line first", "/*M!999999\\- enable the sandbox mode */ \n" + mariadb + "\n--\n",
         "MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)"},
        {"header first, windows line ends",
         "-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\r\n--\r\n",
         "MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)"},
        {"a statement before any comment", "SET NAMES utf8mb4;\n" + mariadb + "\n", ""},
        {"a first line longer than the part read", "-- " + QByteArray(5000, 'x') + "\n", ""},
        {"header without its line end", mariadb, ""},
        {"empty file", QByteArray(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("backup.sql"));
        writeBytes(path, row.content);
        // In the second row the trailing CR is dropped too, so Windows line ends give the same
        // text.
        EXPECT_EQ(dumpClientLine(path), QString::fromUtf8(row.line));
    }
    EXPECT_EQ(dumpClientLine(dir.filePath(QStringLiteral("missing.sql"))), QString());
}
