// The block walker that finds where a piece's final block starts, against zlib's own inflate
// stopping at every block (Z_BLOCK), on streams of every block type.
#include "archive/deflate_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

using namespace tervalo;

namespace {

using Bytes = std::vector<unsigned char>;

// A raw deflate stream from zlib: level and strategy choose the block types; flushEvery > 0
// ends a block (Z_FULL_FLUSH) every so many bytes.
Bytes deflateWith(const Bytes& data, int level, int strategy, std::size_t flushEvery = 0) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    Bytes out(deflateBound(&s, uLong(data.size())) + 64 * (data.size() / (flushEvery ? flushEvery : 1) + 1));
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    std::size_t at = 0;
    do {
        const std::size_t n = flushEvery ? std::min(flushEvery, data.size() - at) : data.size() - at;
        s.next_in = const_cast<unsigned char*>(data.data() + at);
        s.avail_in = uInt(n);
        at += n;
        EXPECT_NE(deflate(&s, at == data.size() ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
    } while (at < data.size());
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// zlib's answer: data_type bit 128 at a block boundary, bit 64 once the final block has ended.
FinalBlockPosition zlibPositions(const Bytes& stream) {
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = const_cast<unsigned char*>(stream.data());
    s.avail_in = uInt(stream.size());
    Bytes window(1 << 16);
    FinalBlockPosition found;
    for (;;) {
        s.next_out = window.data();
        s.avail_out = uInt(window.size());
        if (inflate(&s, Z_BLOCK) != Z_OK) break;
        if ((s.data_type & 128) == 0) continue;
        const std::uint64_t bit = std::uint64_t(s.total_in) * 8 - unsigned(s.data_type & 7);
        if ((s.data_type & 64) != 0) {
            found.endBit = bit;
            break;
        }
        found.headerBit = bit;
    }
    inflateEnd(&s);
    return found;
}

TEST(DeflateWalk, FindsTheFinalBlockWhereZlibDoes) {
    std::mt19937 random(5);
    Bytes text;
    const std::string line = "INSERT INTO `clientes` VALUES (1,'João Conceição','São Paulo');\n";
    while (text.size() < 300000)
        text.insert(text.end(), line.begin(), line.end() - std::ptrdiff_t(random() % 20));
    Bytes noise(200000);
    for (auto& b : noise) b = static_cast<unsigned char>(random());
    struct Row {
        const char* label;
        Bytes stream;
    };
    const Row rows[] = {
        {"empty", deflateWith({}, 6, Z_DEFAULT_STRATEGY)},
        {"one byte, fixed code", deflateWith({'x'}, 6, Z_DEFAULT_STRATEGY)},
        {"fixed blocks", deflateWith(text, 6, Z_FIXED, 50000)},
        {"stored blocks", deflateWith(noise, 0, Z_DEFAULT_STRATEGY)},
        {"dynamic blocks", deflateWith(text, 6, Z_DEFAULT_STRATEGY, 70000)},
        {"runs of one byte", deflateWith(Bytes(400000, 'a'), 9, Z_RLE)},
        {"text and noise", deflateWith(noise, 1, Z_DEFAULT_STRATEGY, 30000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const FinalBlockPosition expected = zlibPositions(row.stream);
        FinalBlockPosition found;
        ASSERT_TRUE(walkDeflateBlocks(row.stream.data(), row.stream.size(), found));
        EXPECT_EQ(found.headerBit, expected.headerBit);
        EXPECT_EQ(found.endBit, expected.endBit);
        EXPECT_GT(found.endBit, 0u);

        // Cut short, the stream is refused (it would be joined at a wrong place otherwise).
        for (std::size_t cut : {std::size_t(1), row.stream.size() / 2, row.stream.size() - 1}) {
            if (cut >= row.stream.size() || (row.stream.size() - cut) * 8 <= 7) continue;
            FinalBlockPosition partial;
            EXPECT_FALSE(walkDeflateBlocks(row.stream.data(), cut, partial)) << "cut at " << cut;
        }
    }
    // A final block of type 3, which deflate does not have.
    const unsigned char reservedType[] = {0x07, 0x00};
    FinalBlockPosition found;
    EXPECT_FALSE(walkDeflateBlocks(reservedType, sizeof reservedType, found));
}

}  // namespace
