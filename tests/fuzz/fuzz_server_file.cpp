// Reads arbitrary bytes as a server configuration file, the way loading the configuration does:
// the lines, the scrambled fields of lines 3 to 7, Desencripta and the port. A Failure for a bad
// port is the expected answer; anything else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "config/configuration.h"
#include "config/desencripta.h"
#include "config/server_file.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/text_file.h"
#include "tests/fuzz/fuzz_check.h"

using tervalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = tervalo::textLinesFromBytes(bytes);
    for (qsizetype i = 2; i < lines.size() && i <= 6; ++i) {
        const QString field = tervalo::server_file::field(lines[i]);
        check(field.size() <= tervalo::server_file::kMaxValueLength, "field longer than 50 characters");
        const QString value = tervalo::Desencripta(field);
        // The writer scrambles with the same function: a value read back must scramble to what was
        // read, or a file written from it would not say the same.
        check(tervalo::Desencripta(value) == tervalo::codepage::fromAnsi(tervalo::codepage::toAnsi(field)),
              "Desencripta is not its own inverse");
        try {
            (void)tervalo::portFromText(tervalo::Desencripta(tervalo::server_file::trimControl(field)));
        } catch (const tervalo::Failure&) {
        }
    }
    return 0;
}
