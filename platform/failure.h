#pragma once

#include <QString>
#include <cstring>
#include <stdexcept>

namespace tervalo {

// A failure that carries a message for the user: caught by the run's guarded steps, logged,
// ticketed, or shown by the window's error report.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The system's description of an errno value, in the user's language where the C library has it.
inline QString systemErrorText(int code) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

// The silent abort: ends the handling of the current event and is never reported.
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace tervalo
