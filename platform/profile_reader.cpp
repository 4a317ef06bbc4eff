/*
 * Parses an INI file's text once into an ordered list of sections with their entries, then answers
 * every lookup from that list. parse decodes the bytes with decodeText and keeps trimmed names and
 * values; find matches names without regard to case; readString strips matching quotes and
 * truncates; readInteger parses what readString returns.
 */
#include "platform/profile_reader.h"

#include <QFile>

#include "platform/text_file.h"
#include "platform/whole_number.h"

namespace tervalo {

namespace {

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    // Only these ASCII blanks are trimmed; a non-breaking space stays part of a name or value.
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

}  // namespace

ProfileReader::ProfileReader(const QString& path) {
    QFile file(path);
    // A file that cannot be opened leaves sections_ empty, so every read returns its default.
    if (file.open(QIODevice::ReadOnly)) parse(file.readAll());
}

ProfileReader ProfileReader::fromBytes(const QByteArray& bytes) {
    ProfileReader reader;
    reader.parse(bytes);
    return reader;
}

void ProfileReader::parse(const QByteArray& bytes) {
    for (const QString& whole : splitLines(decodeText(bytes, WithoutMark::Utf8ThenWindows1252))) {
        const QStringView line = trimBlanks(whole);

        if (line.isEmpty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            const qsizetype close = line.lastIndexOf(u']');
            // "[Banco]" gives close 6 and the name "Banco"; the last ']' is used, so "[a]b]" names
            // "a]b"; a line without ']' is skipped. Repeated section names are all kept.
            if (close > 0) sections_.append({trimBlanks(line.sliced(1, close - 1)).toString(), {}});
            continue;
        }
        // Keys before the first section belong to none and cannot be read.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || sections_.isEmpty()) continue;
        // The split is at the first '=', so "url = a=b" gives the key "url" and the value "a=b".
        const QStringView key = trimBlanks(line.first(eq));
        if (key.isEmpty()) continue;
        // A repeated key is appended again; find returns the earlier one.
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
    // "'x'" becomes "x"; "\"x'" keeps its quotes because the ends differ; a lone quote (size 1)
    // stays.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    // The limit applies after the quotes are stripped.
    return value.left(kMaxValueLength).toString();
}

std::int32_t ProfileReader::readInteger(const QString& section, const QString& key,
                                        std::int32_t defaultValue) const {
    // A missing key is passed on as an empty string; any value readWholeNumber rejects gives
    // defaultValue.
    return readWholeNumber(readString(section, key, QString()), NumberGrammar::Settings)
        .value_or(defaultValue);
}

}  // namespace tervalo
