#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>
#include <QStringView>

namespace tervalo {

// Reads an INI file (ERP.INI) once, with the rules of the Windows profile-string reader that
// the business system writes it for: section and key names without regard to case, blanks around
// names and values dropped, one pair of matching quotes around a value dropped, ";" comment lines,
// the first match wins, at most 2047 characters of a value. A missing or unreadable file reads as
// an empty one: nothing here ever fails.
class ProfileReader {
public:
    explicit ProfileReader(const QString& path);
    // The reader of a file's bytes, read as the path constructor reads the file.
    static ProfileReader fromBytes(const QByteArray& bytes);

    // The key's value, or defaultValue when the section or the key is missing.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The key's value as a settings whole number (NumberGrammar::Settings), or defaultValue.
    std::int32_t readInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;

    // The longest value the reader hands over: the business system reads through 2048 characters.
    static constexpr qsizetype kMaxValueLength = 2047;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };

    ProfileReader() = default;
    void parse(const QByteArray& bytes);
    const QString* find(QStringView section, QStringView key) const;

    QList<Section> sections_;
};

}  // namespace tervalo
