#include "platform/option_file.h"

namespace tervalo {

QByteArray clientOptionFileText(const QString& password) {
    // MariaDB's option-file reader drops one pair of surrounding quotes, keeps a '#' that lies
    // inside them, and turns \" \\ \n \r \t back into the characters; everything else is literal.
    QByteArray value;
    for (const char c : password.toUtf8()) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '"':
                value += "\\\"";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            default:
                value += c;
        }
    }
    return QByteArray("[client]\npassword=\"") + value + "\"\n";
}

std::optional<QString> passwordProblem(const QString& password) {
    if (!password.contains(QChar(u'\0'))) return std::nullopt;
    return QStringLiteral("a senha do banco de dados contém um caractere nulo");
}

}  // namespace tervalo
