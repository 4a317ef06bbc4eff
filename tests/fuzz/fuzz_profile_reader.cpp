// Reads arbitrary bytes as ERP.INI: decoding, the line parser, the lookups the program makes and the
// whole-number read. Nothing here may fail, and no value may exceed the reader's length limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "platform/profile_reader.h"
#include "platform/text_file.h"
#include "platform/whole_number.h"
#include "tests/fuzz/fuzz_check.h"

using tervalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tervalo::ProfileReader;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = tervalo::decodeText(bytes, tervalo::WithoutMark::Utf8ThenWindows1252);
    (void)tervalo::readWholeNumber(text, tervalo::NumberGrammar::Settings);

    const ProfileReader ini = ProfileReader::fromBytes(bytes);
    static const char16_t* const kKeys[][2] = {
        {u"SERVIDOR", u"SERVIDOR LOGADO"}, {u"ATUALIZADOR", u"ZEM"},
        {u"BACKUP", u"EMPRESA"},           {u"CHAMADOS", u"URL1"},
        {u"CHAMADOS", u"APIKEY"},          {u" conexao ", u"senha"},
    };
    for (const auto& [section, key] : kKeys) {
        const QString value =
            ini.readString(QString::fromUtf16(section), QString::fromUtf16(key), QStringLiteral("-"));
        check(value.size() <= ProfileReader::kMaxValueLength, "value longer than the reader's limit");
        (void)tervalo::readWholeNumber(value, tervalo::NumberGrammar::Settings);
    }
    (void)ini.readInteger(QStringLiteral("BACKUP"), QStringLiteral("CODIGO"), 0);
    return 0;
}
