#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>

namespace tervalo {

// Progress for a person watching: "<label>: 12,3 de 45,6 MiB (27%), 8,1 MiB/s, faltam 0:03". On
// a terminal one line rewritten in place a few times a second and ended with a newline; elsewhere
// nothing, or a plain line now and then for a log. A total of 0 is unknown: the line then shows
// what is done and the rate.
class ProgressLine {
public:
    enum class WhenNotTerminal { Silent, Lines };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Writes to fd (standard error by default); clock is the steady clock unless a test passes one.
    ProgressLine(const QString& label, std::uint64_t total, WhenNotTerminal mode, int fd = 2,
                 Clock clock = {});
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Records done out of total; shows it when the last showing is old enough.
    void update(std::uint64_t done);
    // Shows the last count and ends the line; nothing is shown after it.
    void finish();

    bool terminal() const { return terminal_; }

    // The text of one showing, without line end.
    static QString describe(const QString& label, std::uint64_t done, std::uint64_t total, double seconds);

private:
    void show(bool last);

    QString label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    int fd_;
    bool terminal_;
    bool silent_;
    bool finished_ = false;
    bool shownOnTerminal_ = false;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace tervalo
