#pragma once

#include <QByteArray>
#include <QString>

namespace tervalo {

// A new private file is written with OpenFolder::writeNewFile (platform/open_folder.h): the one
// writer of temporary file, flush and rename that never replaces what has the name.

// Creates the folder `path` with mode 0700 when it is missing; missing parents get the usual mode.
// An existing folder keeps its mode. Throws Failure "Não foi possível criar <path>: <error>".
void makePrivateFolder(const QString& path);

// Renames `from` onto `to` unless something has that name: false when it does. Throws Failure
// "Não foi possível gravar <to>: <error>" otherwise.
bool renameNoReplace(const QString& from, const QString& to);

// Removes the file (a symbolic link itself, never what it points to). Throws Failure
// "Não foi possível apagar <path>: <error>"; a file that is already gone is no failure.
void removeFile(const QString& path);

}  // namespace tervalo
