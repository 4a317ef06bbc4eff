#pragma once

#include <QString>

namespace tervalo {

// The byte with which the business system's tools scramble the server configuration file.
inline constexpr unsigned char kScrambleKey = 0x1F;

// Descrambles (and, being its own inverse, scrambles) a value: at most its first 255
// characters go through the code page, each byte XOR the key, and back through the code page.
QString Desencripta(const QString& Texto);

}  // namespace tervalo
