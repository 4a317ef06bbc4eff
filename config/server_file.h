#pragma once

#include <QString>

namespace tervalo {

// The server configuration file's layout, shared by its reader (load configuration) and its
// writer (tervalo-servercfg): two free lines, then one line per value in this order, each a
// 12-character label followed by the scrambled value.
namespace server_file {

enum Line : qsizetype { kDatabase = 2, kHost, kUser, kPassword, kPort };

// The label's width: the value starts at the 13th character of its line.
inline constexpr qsizetype kLabelWidth = 12;
// The reader takes at most this many characters of a value.
inline constexpr qsizetype kMaxValueLength = 50;

// The scrambled value of a value line: characters 13 to 62, fewer when the line is shorter.
inline QString field(const QString& line) {
    return line.mid(kLabelWidth, kMaxValueLength);
}

// Drops characters at or below U+0020 at both ends, blanks and control characters alike (the port's
// field is read so).
inline QString trimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20) ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20) --end;
    return text.sliced(begin, end - begin);
}

// A value line's label: the name, filled with full stops, and a colon.
inline QString label(const QString& name) {
    return name.leftJustified(kLabelWidth - 1, u'.') + u':';
}

}  // namespace server_file
}  // namespace tervalo
