/*
 * Checks ports, finds options given twice and lays out --help text for the tools' command lines.
 * helpText formats each option through optionNames and aligns descriptions at a fixed column, and
 * PasswordOptions builds the two password options under fixed names.
 */
#include "platform/command_line.h"

#include <QStringList>

namespace tervalo {

std::optional<std::int32_t> readPort(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    std::int32_t port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        port = port * 10 + (c.unicode() - u'0');
        // Checked after every digit, so a long run of digits stops before the int32 can overflow:
        // "70000" is refused at its fifth digit.
        if (port > 65535) return std::nullopt;
    }
    // Only zero gets here below 1, as in "0" or "000".
    if (port < 1) return std::nullopt;
    return port;
}

QString invalidPortMessage(const QString& text) {
    return QStringLiteral("porta inválida: \"%1\"; use um número de 1 a 65535.").arg(text);
}

std::optional<QString> repeatedOptionProblem(const QCommandLineParser& parser,
                                             std::initializer_list<const QCommandLineOption*> singles) {
    for (const QCommandLineOption* single : singles) {
        // values() holds one entry per occurrence, so an option given twice yields two; only the
        // first repeated option in singles' order is reported, by its first name.
        if (parser.values(*single).size() > 1)
            return QStringLiteral("a opção --%1 foi dada mais de uma vez.").arg(single->names().constFirst());
    }
    return std::nullopt;
}

namespace {

// Where an option's description starts, and the widest names that leave a blank before it.
constexpr qsizetype kDescriptionColumn = 25;

QString optionNames(const QCommandLineOption& option) {
    QStringList names;
    for (const QString& name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    // A one-letter name takes one dash and a longer one two: names {"h", "help"} with no value
    // give "  -h, --help".
    QString text = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty()) text += u' ' + option.valueName();
    return text;
}

}  // namespace

QString helpText(const QString& head, const QList<QCommandLineOption>& options, const QString& tail) {
    const QString indent(kDescriptionColumn, u' ');
    QString text = head;
    for (const QCommandLineOption& option : options) {
        const QString names = optionNames(option);
        const QStringList lines = option.description().split(u'\n');
        // Names under 25 characters are padded to the column, which leaves at least one blank;
        // longer names stand on a line of their own and the description starts on the next,
        // indented.
        if (names.size() < kDescriptionColumn) {
            text += names.leftJustified(kDescriptionColumn) + lines.first() + u'\n';
        } else {
            text += names + u'\n' + indent + lines.first() + u'\n';
        }
        // Further lines of a multi-line description start at the same column.
        for (qsizetype i = 1; i < lines.size(); ++i) text += indent + lines[i] + u'\n';
    }
    return text + tail;
}

QCommandLineOption helpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("mostra esta ajuda"));
}

QCommandLineOption versionOption() {
    return QCommandLineOption(QStringLiteral("version"), QStringLiteral("mostra a versão"));
}

PasswordOptions::PasswordOptions(const QString& stdinDescription)
    : fromStdin(QStringLiteral("password-stdin"), stdinDescription),
      fromEnvironment(QStringLiteral("password-env"),
                      QStringLiteral("lê a senha da variável de ambiente NOME"), QStringLiteral("NOME")) {}

}  // namespace tervalo
