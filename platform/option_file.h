#pragma once

#include <QByteArray>
#include <QString>

namespace tervalo {

// The text of a client option file that holds password, quoted and escaped so that MariaDB's
// option-file reader gives it back unchanged (blanks, quotes, backslashes and '#' included).
QByteArray clientOptionFileText(const QString& password);

}  // namespace tervalo
