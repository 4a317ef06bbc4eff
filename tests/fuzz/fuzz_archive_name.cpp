// Builds archive names from arbitrary company names and codes. The name becomes a file in backup/,
// so no company name may put a folder separator into it, and the accent replacement keeps the length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QString>

#include "backup/archive_name.h"
#include "platform/codepage.h"
#include "tests/fuzz/fuzz_check.h"

// The first four bytes are the customer code; the rest is the company name as ERP.INI may hold it,
// read both as UTF-8 and as Windows-1252.
using tervalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int32_t code = 0;
    if (size >= sizeof code) {
        std::memcpy(&code, data, sizeof code);
        data += sizeof code;
        size -= sizeof code;
    }
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& company : {QString::fromUtf8(bytes), tervalo::codepage::fromAnsi(bytes)}) {
        check(tervalo::Acentos(company).size() == company.size(), "Acentos changed the length");
        const QString name = tervalo::archiveName(company, code, QStringLiteral("20240315"));
        check(!name.contains(u'/'), "a folder separator in the archive name");
        check(name.endsWith(QStringLiteral("_20240315.zip")), "the archive name lost its ending");
    }
    return 0;
}
