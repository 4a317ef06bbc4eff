/*
 * Gets a command-line tool's password from an environment variable or from the first line of
 * standard input, and builds the refusals printed for a password on the command line, for both
 * sources at once, or for an unset variable. readPassword checks the variable with
 * passwordVariableProblem before reading it, decodes standard input as strict UTF-8, and refuses a
 * NUL from either source.
 */
#include "platform/password_input.h"

#include <cstdio>
#include <optional>

#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringDecoder>

#include "platform/failure.h"

namespace tervalo {

namespace {

// The first line of standard input, without its line end. On a terminal the prompt goes to standard
// error and the typed characters are not echoed.
std::optional<QByteArray> readLine() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    // Echo is turned off only when the terminal's settings could be read, so the same saved
    // settings can be put back; a pipe or file gets no prompt.
    const bool quiet = terminal && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios noEcho = saved;
        noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        std::fputs("Senha: ", stderr);
        std::fflush(stderr);
        // TCSAFLUSH also discards input typed before the change, so nothing typed ahead of the
        // prompt becomes part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
    }
    QByteArray line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.append(static_cast<char>(c));
    const bool failed = std::ferror(stdin) != 0;
    // The terminal is restored, and the unechoed Enter replaced by a newline, even when the read
    // failed.
    if (quiet) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (failed) return std::nullopt;
    // A "\r\n" line end leaves "abc\r" after the loop; only that one trailing '\r' is dropped.
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

}  // namespace

QString readPassword(PasswordSource source, const QString& variable) {
    QString password;
    if (source == PasswordSource::Environment) {
        // Checking that the variable is set first tells an unset variable apart from one set to
        // empty, which gives an empty password.
        if (const std::optional<QString> problem = passwordVariableProblem(variable)) throw Failure(*problem);
        password = qEnvironmentVariable(variable.toLocal8Bit().constData());
    } else {
        const std::optional<QByteArray> line = readLine();
        if (!line) throw Failure(QStringLiteral("não foi possível ler a senha da entrada padrão."));
        // hasError reports an invalid byte sequence instead of letting it pass as replacement
        // characters.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        password = utf8.decode(*line);
        if (utf8.hasError())
            throw Failure(QStringLiteral("a senha lida da entrada padrão não está em UTF-8."));
    }
    if (password.contains(QChar(u'\0'))) throw Failure(QStringLiteral("a senha contém um caractere nulo."));
    return password;
}

std::optional<QString> passwordOnCommandLine(const QStringList& arguments) {
    // mid(1) skips the program name. "-psecret" and "-p" are refused; "--port" and
    // "--password-stdin" are not, since they start with "--" and match neither password form.
    for (const QString& a : arguments.mid(1)) {
        if (a == QStringLiteral("--password") || a.startsWith(QStringLiteral("--password=")) ||
            (a.startsWith(QStringLiteral("-p")) && !a.startsWith(QStringLiteral("--"))))
            return QStringLiteral(
                "a senha não é aceita na linha de comando; use --password-stdin ou --password-env.");
    }
    return std::nullopt;
}

std::optional<QString> passwordSourcesProblem(bool fromStdin, bool fromEnvironment) {
    if (fromStdin && fromEnvironment)
        return QStringLiteral("use --password-stdin ou --password-env, não os dois.");
    return std::nullopt;
}

std::optional<QString> passwordVariableProblem(const QString& variable) {
    if (variable.isEmpty() || !qEnvironmentVariableIsSet(variable.toLocal8Bit().constData()))
        return QStringLiteral("a variável de ambiente \"%1\" não está definida.").arg(variable);
    return std::nullopt;
}

}  // namespace tervalo
