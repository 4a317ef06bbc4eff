#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace tervalo {

// Where a command-line tool takes a password from: never its command line, where every local user
// could read it in the process list.
enum class PasswordSource {
    Stdin,        // the first line of standard input; on a terminal a prompt and no echo
    Environment,  // an environment variable named by the user
};

// Reads the password from source (variable names the environment variable). Throws Failure, in
// the tools' own words, for a variable that is not set, standard input that cannot be read or is
// not UTF-8, and a password holding a NUL (no option file or server could carry it).
QString readPassword(PasswordSource source, const QString& variable = {});

// The refusal of a command line (arguments[0] is the program) with an argument that would carry
// the password ("--password", "--password=...", "-p..."); none when no argument does. Looked at
// before parsing, so that the refusal never repeats what followed the option.
std::optional<QString> passwordOnCommandLine(const QStringList& arguments);

// The refusal of both --password-stdin and --password-env; none for one or neither.
std::optional<QString> passwordSourcesProblem(bool fromStdin, bool fromEnvironment);

// The refusal of a password variable that is not set (or has no name); none when it is set.
std::optional<QString> passwordVariableProblem(const QString& variable);

}  // namespace tervalo
