#include "platform/command_line.h"

namespace tervalo {

std::optional<std::int32_t> readPort(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    std::int32_t port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        port = port * 10 + (c.unicode() - u'0');
        if (port > 65535) return std::nullopt;
    }
    if (port < 1) return std::nullopt;
    return port;
}

QString invalidPortMessage(const QString& text) {
    return QStringLiteral("porta inválida: \"%1\"; use um número de 1 a 65535.").arg(text);
}

std::optional<QString> repeatedOptionProblem(const QCommandLineParser& parser,
                                             std::initializer_list<const QCommandLineOption*> singles) {
    for (const QCommandLineOption* single : singles) {
        if (parser.values(*single).size() > 1)
            return QStringLiteral("a opção --%1 foi dada mais de uma vez.").arg(single->names().constFirst());
    }
    return std::nullopt;
}

}  // namespace tervalo
