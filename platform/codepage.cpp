/*
 * Converts between UTF-16 and the single-byte code page through two tables: bytes map directly
 * through a 256-entry array, and code units are found by binary search in a list sorted by unit,
 * so every conversion is one unit per byte.
 */
#include "platform/codepage.h"

#include <algorithm>

#include "platform/cp1252_table.h"

namespace tervalo::codepage {

char toAnsiByte(char16_t unit) {
    const auto* begin = cp1252::kUnitToByte;
    const auto* end = begin + cp1252::kUnitToByteCount;
    // lower_bound relies on kUnitToByte being sorted by unit; a unit not listed falls through to
    // '?'.
    const auto* it = std::lower_bound(begin, end, unit,
                                      [](const cp1252::UnitToByte& e, char16_t u) { return e.unit < u; });
    if (it != end && it->unit == unit) return static_cast<char>(it->byte);
    return '?';
}

char16_t fromAnsiByte(char byte) {
    return cp1252::kByteToUnit[static_cast<unsigned char>(byte)];
}

QByteArray toAnsi(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) out.append(toAnsiByte(c.unicode()));
    return out;
}

QString fromAnsi(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes) out.append(QChar(fromAnsiByte(b)));
    return out;
}

}  // namespace tervalo::codepage
