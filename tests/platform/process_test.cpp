/*
 * Tests WinExecAndWait on POSIX. A command that cannot start must report an error and leave no
 * child behind. A waited run returns only after the child ends, with its exit code or signal. An
 * unwaited run returns at once, and its child is reaped without the caller's help. The child gets
 * /dev/null as input, no stray descriptors and SIGPIPE not ignored. After each case noChildProcess
 * confirms that nothing is left, ended or running. describeEnd and howItEnded are checked as the
 * Portuguese sentences they build from a SpawnResult.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/process_posix.h"

using namespace tervalo;

namespace {

// True when this test process has no child at all, ended or running.
bool noChildProcess() {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while a child still runs and returns its pid for an unreaped
    // zombie; only -1 with ECHILD means no child is left.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Polls condition for up to 30 s; for events that follow a process's end, not for timing.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // Content that was never written compares as "<missing>", which never equals an expected value
    // ending in a newline, so the case fails without stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList sh(const QString& script, const QStringList& parameters = {}) {
    // With sh -c, the word after the script becomes $0, so "sh" fills it and the parameters become
    // $1, $2 and so on; values reach the script as arguments and are never parsed as shell text.
    return QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh")} + parameters;
}

}  // namespace

TEST(WinExecAndWait, UnstartableCommandGivesFalseAndNoProcess) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notExecutable = dir.filePath(QStringLiteral("plain.sh"));
    {
        QFile file(notExecutable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
    }
    // Each row fails differently: a name not found on PATH, an absolute path that does not exist,
    // a file without the execute bit, an empty list, an empty program name and an embedded NUL.
    const QStringList commands[] = {
        {QStringLiteral("tervalo-no-such-program")},
        {dir.filePath(QStringLiteral("missing"))},
        {notExecutable},
        {},
        {QString()},
        // a NUL would cut the argument short: refused rather than run with another argument
        {QStringLiteral("true"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        // Every failure must give started false, processId 0 and a non-empty error, and must leave
        // no child behind.
        const SpawnResult result = WinExecAndWait(command, true);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.processId, 0);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(noChildProcess());
    }
    // The no-wait path must refuse an unknown program in the same way, not report a started
    // process.
    EXPECT_FALSE(WinExecAndWait({QStringLiteral("tervalo-no-such-program")}, false).started);
}

TEST(WinExecAndWait, WaitReturnsAfterTheEndWithHowItEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ended"));
    // Because of the 0.3 s sleep, the marker exists on return only if the call really waited for
    // the script to finish.
    const SpawnResult result = WinExecAndWait(sh(QStringLiteral("sleep 0.3; echo > \"$1\""), {marker}), true);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_TRUE(result.started);
    EXPECT_GT(result.processId, 0);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_TRUE(noChildProcess());

    struct Row {
        const char* script;
        int exitStatus;
        int termSignal;
    };
    // A normal exit gives its code and termSignal 0, with 255 at the top of the exit-code range; a
    // shell that kills itself with SIGTERM gives exitStatus -1 and the signal in termSignal.
    const Row rows[] = {{"exit 7", 7, 0}, {"exit 255", 255, 0}, {"kill -TERM $$", -1, SIGTERM}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        const SpawnResult ended = WinExecAndWait(sh(QString::fromUtf8(row.script)), true);
        EXPECT_TRUE(ended.started);
        EXPECT_EQ(ended.exitStatus, row.exitStatus);
        EXPECT_EQ(ended.termSignal, row.termSignal);
    }
}

TEST(WinExecAndWait, WithoutWaitReturnsAtOnceAndLeavesNoZombie) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString gate = dir.filePath(QStringLiteral("gate"));
    const QString marker = dir.filePath(QStringLiteral("ended"));
    // A FIFO blocks its reader until a writer opens it, which keeps the child alive without
    // relying on timing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);

    // The child cannot get past reading the gate until this test opens it for writing.
    const SpawnResult result =
        WinExecAndWait(sh(QStringLiteral("read line < \"$1\"; echo > \"$2\""), {gate, marker}), false);
    ASSERT_TRUE(result.started);
    const pid_t pid = static_cast<pid_t>(result.processId);
    ASSERT_GT(pid, 0);
    // The child has not ended yet, so there is no exit status to report and the field stays -1.
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_FALSE(QFile::exists(marker));
    // Signal 0 sends nothing; kill only checks that the pid still exists.
    EXPECT_EQ(::kill(pid, 0), 0);

    // Opening with O_WRONLY blocks until the child has the FIFO open for reading; the write then
    // releases its read.
    const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return QFile::exists(marker); }));
    // Collected in the background once ended: the id no longer names even a zombie.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }));
    EXPECT_TRUE(noChildProcess());
}

TEST(WinExecAndWait, ChildGetsNullInputAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out put.txt"));
    // A descriptor without close-on-exec and an ignored SIGPIPE (bit 0x1000 of the ignored-signal
    // mask), as a library might leave them.
    const int stray = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are already taken, so the new one is at least 3; its number is passed to
    // the script as $1.
    ASSERT_GE(stray, 3);
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    // The script's exit code names the failed check: 2 if standard input is not /dev/null, 3 if
    // the stray descriptor reached the child, 4 if SIGPIPE is still ignored. Only when all checks
    // pass does it write $2 into $3.
    const QString script = QStringLiteral(
        "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 2\n"
        "[ -e /proc/$$/fd/$1 ] && exit 3\n"
        "ignored=$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status)\n"
        "[ $((0x$ignored & 0x1000)) -eq 0 ] || exit 4\n"
        "echo \"$2\" > \"$3\"\n");
    // The value is full of shell and command-line metacharacters and must reach the file
    // unchanged, which shows that no shell parsed the arguments.
    const QString value = QStringLiteral("a & b | c > d; $(e) 'f' \"g\" ^ %h%");
    const SpawnResult result = WinExecAndWait(sh(script, {QString::number(stray), value, output}), true);
    EXPECT_TRUE(result.started);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(stray);

    // Exit status 0 means every check in the script passed.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readAll(output), value.toUtf8() + '\n');
}

TEST(DescribeEnd, OneSentencePerWayAChildEnds) {
    // A start failure gives a sentence with the error text. An exit code reads the same under both
    // wordings. Only a signal's sentence depends on the wording. A clean exit with code 0 gives an
    // empty string.
    const struct {
        SpawnResult result;
        SignalWording wording;
        QString expected;
    } rows[] = {
        {{false, -1, 0, QStringLiteral("No such file or directory")},
         SignalWording::EndedWith,
         QStringLiteral("Não foi possível iniciar o mysqldump: No such file or directory")},
        {{true, 2, 0, QString()},
         SignalWording::EndedWith,
         QStringLiteral("O mysqldump terminou com o código 2")},
        {{true, 2, 0, QString()},
         SignalWording::KilledBy,
         QStringLiteral("O mysqldump terminou com o código 2")},
        {{true, -1, 9, QString()},
         SignalWording::EndedWith,
         QStringLiteral("O mysqldump terminou com o sinal 9")},
        {{true, -1, 9, QString()},
         SignalWording::KilledBy,
         QStringLiteral("O mysqldump foi terminado pelo sinal 9")},
        {{true, 0, 0, QString()}, SignalWording::KilledBy, QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected.toStdString());
        EXPECT_EQ(describeEnd(QStringLiteral("mysqldump"), r.result, r.wording), r.expected);
    }
    // A program's name is never read for placeholders.
    EXPECT_EQ(describeEnd(QStringLiteral("a%1b"), SpawnResult{true, 3, 0, QString()}),
              QStringLiteral("O a%1b terminou com o código 3"));
    // howItEnded gives only the ending phrase, the part describeEnd places after "O <name>
    // terminou".
    EXPECT_EQ(howItEnded(SpawnResult{true, 1, 0, QString()}), QStringLiteral("com o código 1"));
}
