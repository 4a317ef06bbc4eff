#pragma once

#include <QString>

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

}  // namespace tervalo
