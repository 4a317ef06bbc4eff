#pragma once

#include <QString>

namespace tervalo {

// The program folder (ERP.INI, the server configuration file, backup/, the lock), or why there is
// none.
struct ProgramFolder {
    QString path;   // absolute, ends with "/"; empty when error is set
    QString error;  // in Portuguese, for standard error
};

// The program folder from TERVALO_PASTA's value `pasta` when it is not empty, otherwise
// executableFolder (the folder the executable lives in). A `pasta` that does not name an existing
// folder is an error; a relative one is taken from the current working directory.
ProgramFolder programFolder(const QString& pasta, const QString& executableFolder);

// What --version prints: "<program> <version>" and a line end.
QByteArray versionText(const char* program);
// This program's version ("1.4.0"), as the archive manifest records it.
QString programVersion();

// True when one of argv's arguments after the program's name is exactly `option`.
bool hasArgument(int argc, char* const argv[], const char* option);

}  // namespace tervalo
