#pragma once

#include <cstdint>

#include <QString>

namespace tervalo {

// Replaces accented vowels and the c-cedilla with plain letters, both quote marks with blanks
// and the ordinal indicators with full stops; every character first goes through the code page,
// so characters outside it come back as their look-alike or '?'. Same length as the input.
QString Acentos(const QString& Txt);

// Removes the blank, comma, hyphen-minus, full stop, solidus and semicolon.
QString Tiracaracter(const QString& txt);

// The archive name's prefix: the company name after Acentos and Tiracaracter, without NUL, first
// 20 code units.
QString archivePrefix(const QString& companyName);

// prefix + "_" + code + "_" + date text + ".zip".
QString archiveName(const QString& companyName, std::int32_t customerCode, const QString& dateText);

}  // namespace tervalo
