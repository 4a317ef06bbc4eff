#include "platform/profile_reader.h"

#include <QFile>
#include <QStringDecoder>

#include "platform/codepage.h"

namespace tervalo {

namespace {

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n' || u == u'\v' || u == u'\f';
}

QStringView trimBlanks(QStringView s) {
    while (!s.isEmpty() && isBlank(s.front())) s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back())) s.chop(1);
    return s;
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

}  // namespace

QString decodeProfileText(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE"))
        return decodeWith(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeWith(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeWith(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    // Linux editors write UTF-8 without a mark; the business system writes Windows-1252, and
    // Windows-1252 text with any letter beyond ASCII is practically never valid UTF-8.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return codepage::fromAnsi(bytes);
}

ProfileReader::ProfileReader(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) parse(file.readAll());
}

ProfileReader ProfileReader::fromBytes(const QByteArray& bytes) {
    ProfileReader reader;
    reader.parse(bytes);
    return reader;
}

void ProfileReader::parse(const QByteArray& bytes) {
    const QString text = decodeProfileText(bytes);

    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        const QStringView line = trimBlanks(QStringView(text).sliced(start, end - start));
        start = end + 1;

        if (line.isEmpty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            const qsizetype close = line.lastIndexOf(u']');
            if (close > 0) sections_.append({trimBlanks(line.sliced(1, close - 1)).toString(), {}});
            continue;
        }
        // Keys before the first section belong to none and cannot be read.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || sections_.isEmpty()) continue;
        const QStringView key = trimBlanks(line.first(eq));
        if (key.isEmpty()) continue;
        sections_.back().entries.append({key.toString(), trimBlanks(line.sliced(eq + 1)).toString()});
    }
}

const QString* ProfileReader::find(QStringView section, QStringView key) const {
    section = trimBlanks(section);
    key = trimBlanks(key);
    // Only the first section of a name is searched, and its first key of a name wins.
    for (const Section& s : sections_) {
        if (!sameName(s.name, section)) continue;
        for (const Entry& e : s.entries) {
            if (sameName(e.key, key)) return &e.value;
        }
        return nullptr;
    }
    return nullptr;
}

QString ProfileReader::readString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    const QString* raw = find(section, key);
    if (!raw) return defaultValue;
    QStringView value = *raw;
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    return value.left(kMaxValueLength).toString();
}

std::int32_t ProfileReader::readInteger(const QString& section, const QString& key,
                                        std::int32_t defaultValue) const {
    return parseProfileInteger(readString(section, key, QString())).value_or(defaultValue);
}

std::optional<std::int32_t> parseProfileInteger(QStringView text) {
    int base = 10;
    bool negative = false;
    qsizetype i = 0;
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == u'$' || first == u'x' || first == u'X') {
            base = 16;
            i = 1;
        } else if (text.size() >= 2 && first == u'0' && (text[1] == u'x' || text[1] == u'X')) {
            base = 16;
            i = 2;
        } else if (first == u'+' || first == u'-') {
            negative = first == u'-';
            i = 1;
        }
    }
    if (i >= text.size()) return std::nullopt;

    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        int digit;
        if (u >= u'0' && u <= u'9') {
            digit = u - u'0';
        } else if (base == 16 && u >= u'a' && u <= u'f') {
            digit = u - u'a' + 10;
        } else if (base == 16 && u >= u'A' && u <= u'F') {
            digit = u - u'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace tervalo
