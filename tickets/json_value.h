#pragma once

#include <QByteArray>
#include <QString>

namespace tervalo {

// The text of the top-level member `campo` of the JSON object in `json`: the first member of that
// name; empty when absent or when its value is an object or array. Throws Failure when `json` is
// not one complete JSON value, and Failure("Invalid class typecast") when that value is no object.
QString getValor(const QString& campo, const QString& json);

// A stretch of `json` cut by the 1-based positions of `campo` and `proximoCampo`; never fails.
QString getValor2(const QString& campo, const QString& proximoCampo, const QString& json, bool ultimatag);

// The body of an answer decoded in `charset` (UTF-8 when empty or unknown) and written out again
// indented: 4 spaces a level, CR LF line breaks, numbers as they stood, empty containers as {} and [].
// Empty when the body is empty or not one complete JSON value.
QString relayoutJson(const QByteArray& body, const QByteArray& charset);

// Appends `utf8` as the contents of a JSON string: quote and backslash escaped, bytes below 0x20 as
// JSON escapes, every other byte as itself.
void appendJsonStringContents(QByteArray& out, QByteArrayView utf8);

}  // namespace tervalo
