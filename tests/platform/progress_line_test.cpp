/*
 * Tests ProgressLine, which formats progress as text in MiB with a percentage, a rate and the time
 * left, and writes it to a descriptor. A ManualClock replaces the steady clock, so each test
 * chooses when time passes. When the descriptor is not a terminal, output is either whole lines or
 * nothing, as WhenNotTerminal selects. On a pseudo-terminal one line is rewritten in place, and
 * finish ends it with a newline.
 */
#include "platform/progress_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "platform/file_io.h"

using namespace tervalo;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test says so.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    ProgressLine::Clock fn() {
        // The lambda captures this, so the ManualClock must outlive the ProgressLine that holds
        // the function.
        return [this] { return now; };
    }
};

QByteArray drain(int fd) {
    QByteArray bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
}

}  // namespace

TEST(ProgressLine, DescribesRateAndTimeLeft) {
    const std::uint64_t mib = std::uint64_t{1024} * 1024;
    // 10 MiB in 5 s is 2 MiB/s; the remaining 30 MiB at that rate takes 15 s, shown as 0:15.
    EXPECT_EQ(ProgressLine::describe(QStringLiteral("Restaurando"), 10 * mib, 40 * mib, 5.0),
              QStringLiteral("Restaurando: 10,0 de 40,0 MiB (25%), 2,0 MiB/s, faltam 0:15"));
    // Once done equals the total, the time-left part is left out.
    EXPECT_EQ(ProgressLine::describe(QStringLiteral("R"), 40 * mib, 40 * mib, 4.0),
              QStringLiteral("R: 40,0 de 40,0 MiB (100%), 10,0 MiB/s"));
    // 7199 MiB remaining at 1 MiB/s is 7199 s, which gains an hours field as 1:59:59.
    EXPECT_EQ(ProgressLine::describe(QStringLiteral("R"), 1 * mib, 7200 * mib, 1.0),
              QStringLiteral("R: 1,0 de 7200,0 MiB (0%), 1,0 MiB/s, faltam 1:59:59"));
    // An unknown total: what is done and the rate.
    EXPECT_EQ(ProgressLine::describe(QStringLiteral("R"), 0, 0, 0.0), QStringLiteral("R: 0,0 MiB"));
    EXPECT_EQ(ProgressLine::describe(QStringLiteral("Gerando dump"), 4 * mib, 0, 2.0),
              QStringLiteral("Gerando dump: 4,0 MiB, 2,0 MiB/s"));
}

TEST(ProgressLine, PlainLinesOrNothingWhenNotATerminal) {
    for (const auto mode : {ProgressLine::WhenNotTerminal::Lines, ProgressLine::WhenNotTerminal::Silent}) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
        ManualClock clock;
        {
            // With a total of 100 bytes every size shows as 0,0 MiB, so only the percentage and
            // the time left change.
            ProgressLine line(QStringLiteral("R"), 100, mode, fds[1], clock.fn());
            EXPECT_FALSE(line.terminal());
            line.update(10);  // too soon to show
            clock.now += 11s;
            // 50 bytes in 11 s is about 4.5 bytes/s, and the 50 bytes left take 11 s at that rate,
            // hence "faltam 0:11".
            line.update(50);
            line.finish();
            line.update(60);  // after the end: nothing
        }
        ::close(fds[1]);
        const QByteArray text = drain(fds[0]);
        ::close(fds[0]);
        if (mode == ProgressLine::WhenNotTerminal::Silent) {
            EXPECT_TRUE(text.isEmpty());
        } else {
            // The update after 11 s prints one line and finish prints the same state again; the
            // update after finish adds nothing.
            EXPECT_EQ(text, QByteArrayLiteral("R: 0,0 de 0,0 MiB (50%), 0,0 MiB/s, faltam 0:11\n"
                                              "R: 0,0 de 0,0 MiB (50%), 0,0 MiB/s, faltam 0:11\n"));
        }
    }
}

TEST(ProgressLine, OneRewrittenLineOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ManualClock clock;
    {
        ProgressLine line(QStringLiteral("R"), 100, ProgressLine::WhenNotTerminal::Silent, slave, clock.fn());
        EXPECT_TRUE(line.terminal());
        for (int step = 1; step <= 4; ++step) {
            clock.now += 100ms;  // shown every third step at most
            line.update(std::uint64_t(step) * 10);
        }
        line.finish();
    }
    ::close(slave);
    const QByteArray text = drain(master);
    ::close(master);
    EXPECT_EQ(text.count('\r'), 2 + text.count('\n'));  // the terminal adds a CR to each newline
    EXPECT_EQ(text.count('\n'), 1);
    // ESC [K erases to the end of the line, so a shorter final text leaves no characters behind
    // from a longer earlier one.
    EXPECT_TRUE(text.endsWith("\x1b[K\r\n")) << text.toStdString();
    // Only the later percentages are required, because updates 100 ms apart are not all shown.
    EXPECT_TRUE(text.contains("R: 0,0 de 0,0 MiB (30%)"));
    EXPECT_TRUE(text.contains("R: 0,0 de 0,0 MiB (40%)"));
}
