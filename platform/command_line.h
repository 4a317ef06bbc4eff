#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringView>

namespace tervalo {

// What tervalo-restore and tervalo-servercfg read their command lines with, so that both take the
// same values and refuse them in the same words.

// A port given on a command line: decimal digits only (no sign, blank or prefix), 1 to 65535.
std::optional<std::int32_t> readPort(QStringView text);

// The refusal of text as a port.
QString invalidPortMessage(const QString& text);

// The refusal of the first of singles that parser saw more than once; none when each came once.
std::optional<QString> repeatedOptionProblem(const QCommandLineParser& parser,
                                             std::initializer_list<const QCommandLineOption*> singles);

}  // namespace tervalo
