/*
 * Descrambles a value by XOR-ing each code-page byte of its first 255 characters with the scramble
 * key.
 */
#include "config/desencripta.h"

#include "platform/codepage.h"

namespace tervalo {

QString Desencripta(const QString& Texto) {
    QByteArray bytes = codepage::toAnsi(QStringView(Texto).left(255));
    for (char& b : bytes) b = static_cast<char>(static_cast<unsigned char>(b) ^ kScrambleKey);
    return codepage::fromAnsi(bytes);
}

}  // namespace tervalo
