#pragma once

#include <QByteArray>
#include <QString>

namespace tervalo {

// Creates the folder `path` with mode 0700 when it is missing; missing parents get the usual mode.
// An existing folder keeps its mode. Throws Failure "Não foi possível criar <path>: <error>".
void makePrivateFolder(const QString& path);

// Writes `bytes` to `path` through a hidden temporary file of mode 0600 in the same folder, flushed
// and then renamed onto `path` only when nothing has that name: false (and no file left behind)
// when it exists. Throws Failure on any other error, removing the temporary file.
bool writePrivateFileNoReplace(const QString& path, const QByteArray& bytes);

// Renames `from` onto `to` unless something has that name: false when it does. Throws Failure
// "Não foi possível gravar <to>: <error>" otherwise.
bool renameNoReplace(const QString& from, const QString& to);

// Removes the file (a symbolic link itself, never what it points to). Throws Failure
// "Não foi possível apagar <path>: <error>"; a file that is already gone is no failure.
void removeFile(const QString& path);

}  // namespace tervalo
