#pragma once

#include <QString>

namespace tervalo::test {

// Text from UTF-8 source: the Qt macros of the build refuse the silent conversion from char*.
inline QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The API key the tests' ticket settings carry: 32 hexadecimal digits, as the service hands them out.
inline const QString kApiKey = QStringLiteral("0123456789abcdef0123456789abcdef");

}  // namespace tervalo::test
