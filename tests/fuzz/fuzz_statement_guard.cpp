// Reads arbitrary bytes as a dump on its way to tervalo-restore's mysql client: the statement
// guard and the row counter, both over the one SQL reader, fed in pieces whose sizes the input's
// first bytes choose; the top bit of the first sets a statement limit, that of the second has
// definers rewritten and the bit below it events passed on disabled. What the guard passes on is
// always the input's beginning, all of it when nothing was refused (unless it rewrites); a refusal
// is the expected answer to bad input.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "dump/insert_counter.h"
#include "dump/statement_guard.h"
#include "tests/fuzz/fuzz_check.h"

using tervalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Two bytes choose the piece sizes; the rest is the script.
    const std::size_t seed = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    const char* sql = reinterpret_cast<const char*>(data + 2);
    const std::size_t length = size - 2;

    tervalo::StatementGuard guard(QStringLiteral("erp"), (seed & 1) != 0);
    if ((seed & 0x80) != 0) guard.setStatementLimit(4096);
    const bool rewrite = (seed & 0x8000) != 0;
    guard.setRewriteDefiners(rewrite);
    const bool disableEvents = (seed & 0x4000) != 0;
    guard.setDisableEvents(disableEvents);
    tervalo::InsertCounter counter;
    QByteArray passed;
    const tervalo::GuardSink sink = [&](const char* d, std::size_t n) { passed.append(d, qsizetype(n)); };
    bool refused = false;
    try {
        std::size_t at = 0;
        std::size_t step = seed;
        while (at < length) {
            // 1 to 4096 bytes, varying from piece to piece.
            step = step * 1103515245u + 12345u;
            const std::size_t piece = std::min<std::size_t>(length - at, 1 + (step >> 8) % 4096);
            counter.feed(sql + at, piece);
            guard.feed(sql + at, piece, sink);
            at += piece;
        }
        guard.finish(sink);
    } catch (const tervalo::StatementRefused&) {
        refused = true;
    }
    counter.finish();
    if (rewrite || disableEvents) return 0;
    check(QByteArray::fromRawData(sql, qsizetype(length)).startsWith(passed),
          "passed bytes are not the input's start");
    check(refused || std::size_t(passed.size()) == length, "an accepted input did not pass whole");
    return 0;
}
