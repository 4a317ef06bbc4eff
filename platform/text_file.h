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

}  // namespace tervalo
