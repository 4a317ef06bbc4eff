#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The system's single-byte ("ANSI") code page, Windows-1252 with the best-fit conversion that
// the business system's tools use: a look-alike letter where one is defined, '?' otherwise.
namespace tervalo::codepage {

// One UTF-16 code unit to its byte.
char toAnsiByte(char16_t unit);
// One byte to its UTF-16 code unit.
char16_t fromAnsiByte(char byte);

// Text to bytes, one byte per code unit.
QByteArray toAnsi(QStringView text);
// Bytes to text, one code unit per byte.
QString fromAnsi(QByteArrayView bytes);

}  // namespace tervalo::codepage
