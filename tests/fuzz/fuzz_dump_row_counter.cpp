// Reads arbitrary bytes as a dump whose rows the backup run counts for the archive's manifest: the
// quick counter, fed in pieces whose sizes the input's first bytes choose, must count every table
// as the SQL reader's counter does when it reads the whole input at once.
#include <cstddef>
#include <cstdint>

#include "dump/dump_row_counter.h"
#include "dump/insert_counter.h"
#include "tests/fuzz/fuzz_check.h"

using tervalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t seed = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    const char* sql = reinterpret_cast<const char*>(data + 2);
    const std::size_t length = size - 2;

    tervalo::InsertCounter reader;
    reader.feed(sql, length);
    reader.finish();

    tervalo::DumpRowCounter quick;
    std::size_t at = 0;
    std::size_t step = seed;
    while (at < length) {
        // 1 to 64 bytes, varying from piece to piece, so that pieces end in every state.
        step = step * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(length - at, 1 + (step >> 8) % 64);
        quick.feed(sql + at, piece);
        at += piece;
    }
    quick.finish();

    // The quick counter also lists created tables with no rows.
    const auto counted = quick.rows();
    for (const auto& [table, rows] : reader.rows()) {
        const auto found = counted.find(table);
        check(found != counted.end() && found->second == rows, "a table's rows differ from the reader's");
    }
    for (const auto& [table, rows] : counted)
        check(rows == 0 || reader.rows().count(table) == 1, "a table the reader did not count has rows");
    return 0;
}
