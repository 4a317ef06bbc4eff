#pragma once

#include <QString>
#include <QStringList>

namespace tervalo {

// The names of the regular files directly in `folder` (symbolic links and everything that is not
// a regular file left out), in no particular order. Throws Failure
// "Não foi possível listar a pasta <folder>: <error>" when the folder cannot be read.
QStringList listRegularFiles(const QString& folder);

}  // namespace tervalo
