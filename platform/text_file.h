#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tervalo {

// Loads a text file into lines, as the business system's line lists do: a UTF-8, UTF-16 LE or
// UTF-16 BE byte-order mark (tested in that order) selects the encoding, otherwise Windows-1252;
// lines end at CR LF, LF or CR; a NUL ends the text; a last line without an end counts.
// Throws Failure "Cannot open file "<full path>". <the system's description>" when the file cannot
// be opened or read.
QStringList loadTextLines(const QString& path);

// The lines of a file's bytes, by the rules above.
QStringList textLinesFromBytes(const QByteArray& bytes);

// What a file's bytes are taken for when no byte-order mark says.
enum class WithoutMark {
    Windows1252,          // what the business system writes
    Utf8ThenWindows1252,  // UTF-8 when the bytes are valid UTF-8 (what Linux editors write)
};

// The text of a file's bytes: a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark decides, and is
// dropped; without one, `fallback`.
QString decodeText(const QByteArray& bytes, WithoutMark fallback);

// The lines of a text: each ends at CR LF, LF or CR; a last line without an end counts.
QStringList splitLines(const QString& text);

}  // namespace tervalo
