#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <chrono>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

using namespace tervalo;
using namespace std::chrono_literals;

namespace {

// A step that never notices the stop (a statement that waits for the database) still ends the
// program, with 128 + the signal's number and the last line on standard output. In a child process:
// the signal handlers and the watchdog are the process's own.
TEST(StopSignals, TheProgramEndsAfterTheGraceEvenWhenNothingNoticesTheStop) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        watchStopSignals();
        endAfterStop(200ms, QStringLiteral("Backup interrompido pelo sinal %1"));
        ::raise(SIGTERM);
        // Blocked for good, the way a step that cannot be interrupted is.
        for (;;) ::pause();
    }
    ::close(out[1]);
    QByteArray printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(printed, QByteArray("Backup interrompido pelo sinal 15\n"));
}

}  // namespace
