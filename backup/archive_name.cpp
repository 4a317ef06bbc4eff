/*
 * Turns a company name into the fixed-form prefix of its archive names and builds the full name:
 * Acentos maps each character through the code page and the replacement table, Tiracaracter drops
 * blanks and punctuation, and archivePrefix applies the two in that order, then cuts the result to
 * 20 code units.
 */
#include "backup/archive_name.h"

#include "platform/codepage.h"

namespace tervalo {

namespace {

// Windows-1252 bytes and what replaces them.
struct Replacement {
    unsigned char from;
    char to;
};

// Each byte is compared against every entry, and a matching entry's character takes its place.
constexpr Replacement kAccents[] = {
    {0xC1, 'A'}, {0xE1, 'a'}, {0xC2, 'A'}, {0xE2, 'a'}, {0xC3, 'A'}, {0xE3, 'a'}, {0xC0, 'A'},
    {0xE0, 'a'}, {0xC7, 'C'}, {0xE7, 'c'}, {0xC9, 'E'}, {0xE9, 'e'}, {0xCA, 'E'}, {0xEA, 'e'},
    {0xC8, 'E'}, {0xE8, 'e'}, {0xCD, 'I'}, {0xED, 'i'}, {0xCE, 'I'}, {0xEE, 'i'}, {0xCC, 'I'},
    {0xEC, 'i'}, {0xD3, 'O'}, {0xF3, 'o'}, {0xD4, 'O'}, {0xF4, 'o'}, {0xD5, 'O'}, {0xF5, 'o'},
    {0xD2, 'O'}, {0xF2, 'o'}, {0xDA, 'U'}, {0xFA, 'u'}, {0xDB, 'U'}, {0xFB, 'u'}, {0xD9, 'U'},
    {0xF9, 'u'}, {0xDC, 'U'}, {0xFC, 'u'}, {0x27, ' '}, {0x22, ' '}, {0xBA, '.'}, {0xAA, '.'},
};

bool isRemoved(QChar c) {
    switch (c.unicode()) {
        case u' ':
        case u',':
        case u'-':
        case u'.':
        case u'/':
        case u';':
            return true;
        default:
            return false;
    }
}

}  // namespace

QString Acentos(const QString& Txt) {
    QString out;
    out.reserve(Txt.size());
    for (QChar c : Txt) {
        char byte = codepage::toAnsiByte(c.unicode());
        for (const Replacement& r : kAccents) {
            if (static_cast<unsigned char>(byte) == r.from) byte = r.to;
        }
        out.append(QChar(codepage::fromAnsiByte(byte)));
    }
    return out;
}

QString Tiracaracter(const QString& txt) {
    QString out;
    out.reserve(txt.size());
    for (QChar c : txt) {
        if (!isRemoved(c)) out.append(c);
    }
    return out;
}

// Acentos runs first so that the quote marks it turns into blanks are then removed by
// Tiracaracter.
QString archivePrefix(const QString& companyName) {
    // NUL cannot stand in a file name here: it would cut the name short.
    return Tiracaracter(Acentos(companyName)).remove(QChar(u'\0')).left(20);
}

// Example: company "Loja Azul" and code -7 give "LojaAzul_-7_" followed by the date text and
// ".zip".
QString archiveName(const QString& companyName, std::int32_t customerCode, const QString& dateText) {
    return archivePrefix(companyName) + u'_' + QString::number(customerCode) + u'_' + dateText +
           QStringLiteral(".zip");
}

}  // namespace tervalo
