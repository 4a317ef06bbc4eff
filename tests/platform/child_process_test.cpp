/*
 * Tests ChildProcess by starting real programs (cat, ls, grep, true, sleep) and checking what each
 * saw through its output, a file or /proc. ChildOptions choose piped or file output, piped input
 * and an option file, and result() reports a start failure's text and the process id. The calls
 * run in order: start first, then writeInput or readOutput, closeInput when input is piped, and
 * wait, whose result carries the exit status or the ending signal. runForOutput is the shared path
 * for tests that compare a child's standard output.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/support/files.h"

using namespace tervalo;
using tervalo::test::modeOf;

namespace {

// Output is always forced to Pipe, whatever the caller set. EXPECT rather than ASSERT lets a
// failed start still return, so the caller's own comparison also fails. The output is read before
// wait, so a child that writes a lot is not left blocked on a full pipe while it is waited for.
QByteArray runForOutput(const QStringList& arguments, ChildOptions options = {}) {
    options.output = ChildOptions::Output::Pipe;
    ChildProcess child;
    EXPECT_TRUE(child.start(arguments, options)) << child.result().error.toStdString();
    QByteArray output;
    EXPECT_TRUE(child.readOutput(output));
    EXPECT_EQ(child.wait().exitStatus, 0);
    return output;
}

}  // namespace

TEST(ChildProcess, ReportsWhyItDidNotStart) {
    ChildProcess missing;
    EXPECT_FALSE(missing.start({QStringLiteral("tervalo-no-such-program")}));
    EXPECT_FALSE(missing.result().started);
    EXPECT_EQ(missing.result().error, QStringLiteral("No such file or directory"));

    // A path that exists but cannot be executed: the exec failure comes back from the child.
    QTemporaryDir dir;
    const QString plain = dir.path() + QStringLiteral("/plain");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Owner read and write only, with no execute bit, so exec in the child fails and its errno
    // text comes back as the error.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ChildProcess notExecutable;
    EXPECT_FALSE(notExecutable.start({plain}));
    EXPECT_EQ(notExecutable.result().error, QStringLiteral("Permission denied"));
}

TEST(ChildProcess, InputPipeToNewPrivateFile) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/out");
    ChildOptions options;
    options.input = ChildOptions::Input::Pipe;
    options.output = ChildOptions::Output::File;
    options.outputFile = file;
    ChildProcess child;
    ASSERT_TRUE(child.start({QStringLiteral("cat")}, options));
    EXPECT_TRUE(child.writeInput(QByteArrayLiteral("linha 1\nlinha 2\n")));
    // cat only exits at the end of its input, so without this the wait below would not return.
    child.closeInput();
    EXPECT_EQ(child.wait().exitStatus, 0);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArrayLiteral("linha 1\nlinha 2\n"));
    EXPECT_EQ(modeOf(file), 0600);

    // An existing file, or a link in its place, is never written through.
    const QString link = dir.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(file, link));
    // Both the existing file and a symbolic link to it must refuse the start, with the error
    // prefixed by the path and ": ".
    for (const QString& taken : {file, link}) {
        options.outputFile = taken;
        ChildProcess again;
        EXPECT_FALSE(again.start({QStringLiteral("cat")}, options)) << taken.toStdString();
        EXPECT_TRUE(again.result().error.startsWith(taken + QStringLiteral(": ")))
            << again.result().error.toStdString();
    }
    // 16 is the length of the two lines written above (8 bytes each), so neither refused start
    // truncated the file or appended to it.
    EXPECT_EQ(out.size(), 16);
}

TEST(ChildProcess, OptionFileOnItsDescriptorAndNothingElseInherited) {
    // A descriptor of ours without close-on-exec must still not reach the child.
    const int leaked = ::dup(STDERR_FILENO);
    ChildOptions options;
    // cat /dev/fd/3 echoes the option file exactly, which shows it is on descriptor 3 in the
    // child.
    options.optionFile = QByteArrayLiteral("[client]\npassword=\"segredo\"\n");
    EXPECT_EQ(runForOutput({QStringLiteral("cat"), QStringLiteral("/dev/fd/3")}, options),
              *options.optionFile);
    const QByteArray fds = runForOutput({QStringLiteral("ls"), QStringLiteral("/proc/self/fd")}, options);
    ::close(leaked);
    // ls itself opens one descriptor to read the folder.
    const QList<QByteArray> listed = fds.trimmed().split('\n');
    // Expected entries: 0, 1, 2, the option file on 3, and the one ls opens. A leaked copy of
    // stderr would make a sixth.
    EXPECT_EQ(listed.size(), 5) << fds.toStdString();
    EXPECT_EQ(listed.mid(0, 4), (QList<QByteArray>{"0", "1", "2", "3"})) << fds.toStdString();
}

TEST(ChildProcess, SignalsStartAtDefaultsAndUnblocked) {
    // The parent ignores SIGPIPE and blocks SIGTERM. The child's all-zero SigBlk and SigIgn masks
    // show that start resets both. The previous mask and handler are restored before comparing, so
    // a failure leaves no altered state for other tests.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const QByteArray status =
        runForOutput({QStringLiteral("grep"), QStringLiteral("-E"), QStringLiteral("^Sig(Blk|Ign)"),
                      QStringLiteral("/proc/self/status")});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(status, QByteArrayLiteral("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));
}

TEST(ChildProcess, BrokenPipeIsReportedNotFatal) {
    ChildOptions options;
    options.input = ChildOptions::Input::Pipe;
    ChildProcess child;
    ASSERT_TRUE(child.start({QStringLiteral("true")}, options));
    child.wait();
    const QByteArray block(1 << 20, 'x');
    // true has already exited and been waited for, so the pipe has no reader. The write fails with
    // EPIPE, and no SIGPIPE is left pending on the caller.
    EXPECT_FALSE(child.writeInput(block));
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, PollSignalAndDestructorEndTheChild) {
    qint64 pid = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({QStringLiteral("sleep"), QStringLiteral("30")}));
        // poll returns false while the child still runs.
        EXPECT_FALSE(child.poll());
        EXPECT_TRUE(child.running());
        pid = child.result().processId;
    }
    // Killed and collected: the id is free, not a zombie.
    EXPECT_NE(::kill(pid_t(pid), 0), 0);

    ChildProcess child;
    ASSERT_TRUE(child.start({QStringLiteral("sleep"), QStringLiteral("30")}));
    EXPECT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait().termSignal, SIGTERM);
    // Once the child has been collected, poll reports it ended, and signalling it again fails
    // rather than reaching another process.
    EXPECT_TRUE(child.poll());
    EXPECT_FALSE(child.signal(SIGTERM));
}
