#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace tervalo {

// The text of a client option file that holds password, quoted and escaped so that MariaDB's
// option-file reader gives it back unchanged (blanks, quotes, backslashes and '#' included).
QByteArray clientOptionFileText(const QString& password);

// Why password cannot reach a client or the server (a NUL in it would cut it short): "a senha do
// banco de dados contém um caractere nulo", without a full stop; none when it can.
std::optional<QString> passwordProblem(const QString& password);

}  // namespace tervalo
