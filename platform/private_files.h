#pragma once

#include <QByteArray>
#include <QString>

namespace tervalo {

// A new private file is written through a TemporaryFile (platform/temporary_file.h), or with
// OpenFolder::writeNewFile, which uses one and never replaces what has the name.

// Creates the folder `path` with mode 0700 when it is missing; missing parents get the usual mode.
// An existing folder keeps its mode. Throws Failure "Não foi possível criar <path>: <error>".
void makePrivateFolder(const QString& path);

// Renames `from` onto `to` unless something has that name: false when it does. Throws Failure
// "Não foi possível gravar <to>: <error>" otherwise.
bool renameNoReplace(const QString& from, const QString& to);

// renameNoReplace of `from` in the folder `fromFolder` to `to` in `toFolder` (descriptors, or
// AT_FDCWD for paths), the failure naming `shownTo`; the folders are not flushed.
bool renameNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to,
                       const QString& shownTo);

// Removes the file (a symbolic link itself, never what it points to). Throws Failure
// "Não foi possível apagar <path>: <error>"; a file that is already gone is no failure.
void removeFile(const QString& path);

}  // namespace tervalo
