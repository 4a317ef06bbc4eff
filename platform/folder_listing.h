#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace tervalo {

// The names of the regular files directly in `folder` (symbolic links and everything that is not
// a regular file left out), in no particular order. Throws Failure
// "Não foi possível listar a pasta <folder>: <error>" when the folder cannot be read.
QStringList listRegularFiles(const QString& folder);

// Removes each of names from folder, each announced to log (when given) as linePrefix + name
// before it goes; goes on past a file that cannot be removed and then throws the first such
// Failure. Returns the names removed.
QStringList removeFilesLogged(const QString& folder, const QStringList& names, const QString& linePrefix,
                              const std::function<void(const QString& line)>& log);

}  // namespace tervalo
