#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringView>

namespace tervalo {

// What tervalo-restore and tervalo-servercfg read their command lines with, so that both take the
// same values and refuse them in the same words.

// A port given on a command line: decimal digits only (no sign, blank or prefix), 1 to 65535.
std::optional<std::int32_t> readPort(QStringView text);

// The refusal of text as a port.
QString invalidPortMessage(const QString& text);

// The refusal of the first of singles that parser saw more than once; none when each came once.
std::optional<QString> repeatedOptionProblem(const QCommandLineParser& parser,
                                             std::initializer_list<const QCommandLineOption*> singles);

// A tool's --help, made from its options: head (the usage lines and what the tool does), then
// each option with its names, its value's name and its description (a "\n" in it starts a new
// line), the text in one column from the 26th character, then tail.
QString helpText(const QString& head, const QList<QCommandLineOption>& options, const QString& tail);

// The options every tool has, in the same words everywhere: -h/--help and --version.
QCommandLineOption helpOption();
QCommandLineOption versionOption();

// How a tool is given a password: never on its command line, where every local user could read
// it in the process list, but with --password-stdin (described in the tool's own words) or
// --password-env NOME.
struct PasswordOptions {
    explicit PasswordOptions(const QString& stdinDescription);
    QCommandLineOption fromStdin;
    QCommandLineOption fromEnvironment;
};

}  // namespace tervalo
