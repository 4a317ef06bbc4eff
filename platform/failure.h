#pragma once

#include <exception>
#include <stdexcept>

#include <QString>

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

// The silent abort: ends the handling of the current event and is never reported.
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The system's description of an errno value, in the user's language where the C library has it.
QString systemErrorText(int code);

// The message of any caught exception: a Failure's own text, otherwise what() read as the C
// library's text (std::bad_alloc and the like).
QString messageOf(const std::exception& e);

// Stands for a text that a failure must not show (it may be a password that a damaged file moved
// into another value's place): "<texto de N caracteres>".
QString hiddenText(const QString& text);

// "Cannot open file "<full path>". <the system's description of error>": a file that cannot be
// opened or read.
[[noreturn]] void failOpen(const QString& path, int error);

// "Não foi possível ler|criar|gravar <path>: <the system's description of error>".
[[noreturn]] void failReading(const QString& path, int error);
[[noreturn]] void failCreating(const QString& path, int error);
[[noreturn]] void failWriting(const QString& path, int error);

}  // namespace tervalo
