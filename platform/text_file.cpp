/*
 * Turns a file's bytes into text and lines: decodeText picks the encoding from a byte-order mark
 * or from the fallback, textLinesFromBytes always uses the Windows-1252 fallback and cuts the
 * decoded text at its first NUL before splitLines breaks it, and loadTextLines reads the whole
 * file and sends its bytes down that same path.
 */
#include "platform/text_file.h"

#include <cerrno>

#include <QStringDecoder>

#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {

namespace {

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

}  // namespace

QString decodeText(const QByteArray& bytes, WithoutMark fallback) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeWith(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeWith(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeWith(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2));
    if (fallback == WithoutMark::Utf8ThenWindows1252) {
        // Windows-1252 text with any letter beyond ASCII is practically never valid UTF-8.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = utf8.decode(bytes);
        // One invalid sequence anywhere sends all the bytes to Windows-1252, not just the bad
        // part.
        if (!utf8.hasError()) return text;
    }
    return codepage::fromAnsi(bytes);
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        lines.append(text.sliced(start, end - start));
        // A CR directly followed by LF is one line end, so no empty line appears between them. For
        // example, "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", "" and "b". A final end
        // adds no empty line, because the loop stops at the text's size.
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    return lines;
}

QStringList textLinesFromBytes(const QByteArray& bytes) {
    QString text = decodeText(bytes, WithoutMark::Windows1252);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0) text.truncate(nul);
    return splitLines(text);
}

QStringList loadTextLines(const QString& path) {
    // A NUL would cut the name short and open some other file (openForReading refuses it).
    const UniqueFd fd = openForReading(path);
    if (!fd.valid()) failOpen(path, errno);
    QByteArray bytes;
    // A folder opens but cannot be read.
    if (!readAll(fd.get(), bytes)) failOpen(path, errno);
    return textLinesFromBytes(bytes);
}

}  // namespace tervalo
