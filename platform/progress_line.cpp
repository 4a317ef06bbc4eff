#include "platform/progress_line.h"

#include <cmath>

#include <unistd.h>

#include "platform/file_io.h"

namespace tervalo {

namespace {

// A terminal is redrawn at most four times a second; a log gets a line every ten seconds.
constexpr auto kTerminalInterval = std::chrono::milliseconds(250);
constexpr auto kLogInterval = std::chrono::seconds(10);

// Decimal comma, as the user reads numbers.
QString mebibytes(double bytes) {
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString duration(double seconds) {
    const auto whole = static_cast<long long>(std::llround(seconds));
    const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace

ProgressLine::ProgressLine(const QString& label, std::uint64_t total, WhenNotTerminal mode, int fd,
                           Clock clock)
    : label_(label),
      total_(total),
      fd_(fd),
      terminal_(::isatty(fd) == 1),
      silent_(!terminal_ && mode == WhenNotTerminal::Silent),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    start_ = clock_();
    lastShown_ = start_;
}

ProgressLine::~ProgressLine() {
    // A line left open would have the next message written over it.
    if (shownOnTerminal_ && !finished_) writeAll(fd_, QByteArrayLiteral("\n"));
}

QString ProgressLine::describe(const QString& label, std::uint64_t done, std::uint64_t total,
                               double seconds) {
    // An unknown total (0) shows only what is done so far.
    QString text = label + QStringLiteral(": ") + mebibytes(double(done)) +
                   (total > 0 ? QStringLiteral(" de ") + mebibytes(double(total)) : QString()) +
                   QStringLiteral(" MiB");
    if (total > 0) text += QStringLiteral(" (%1%)").arg(done >= total ? 100 : done * 100 / total);
    if (seconds > 0 && done > 0) {
        const double rate = double(done) / seconds;
        text += QStringLiteral(", ") + mebibytes(rate) + QStringLiteral(" MiB/s");
        if (done < total && total > 0)
            text += QStringLiteral(", faltam ") + duration(double(total - done) / rate);
    }
    return text;
}

void ProgressLine::update(std::uint64_t done) {
    done_ = done;
    if (silent_ || finished_) return;
    const auto now = clock_();
    if (now - lastShown_ < (terminal_ ? std::chrono::steady_clock::duration(kTerminalInterval)
                                      : std::chrono::steady_clock::duration(kLogInterval)))
        return;
    lastShown_ = now;
    show(false);
}

void ProgressLine::finish() {
    if (finished_) return;
    if (!silent_) show(true);
    finished_ = true;
}

void ProgressLine::show(bool last) {
    const double seconds = std::chrono::duration<double>(clock_() - start_).count();
    const QByteArray text = describe(label_, done_, total_, seconds).toUtf8();
    if (terminal_) {
        // Carriage return and erase to the end of the line: a shorter text leaves no remains.
        writeAll(fd_, "\r" + text + "\x1b[K" + (last ? "\n" : ""));
        shownOnTerminal_ = !last;
    } else {
        writeAll(fd_, text + '\n');
    }
}

}  // namespace tervalo
