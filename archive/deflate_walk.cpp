#include "archive/deflate_walk.h"

#include <vector>

namespace tervalo {

namespace {

// Reads the stream's bits in the order deflate packs them: least significant first.
class Bits {
public:
    Bits(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    // Makes at least 32 bits available; past the end it feeds zeros and notes the overrun.
    inline void fill() {
        while (count_ <= 56) {
            std::uint64_t byte = 0;
            if (next_ < size_) byte = data_[next_];
            ++next_;
            buffer_ |= byte << count_;
            count_ += 8;
        }
    }
    inline std::uint32_t peek(unsigned n) const {
        return std::uint32_t(buffer_ & ((std::uint64_t(1) << n) - 1));
    }
    inline void drop(unsigned n) {
        buffer_ >>= n;
        count_ -= n;
    }
    inline std::uint32_t take(unsigned n) {
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    std::uint64_t position() const { return std::uint64_t(next_) * 8 - count_; }
    bool overrun() const { return position() > std::uint64_t(size_) * 8; }
    // Skips to the next byte boundary.
    void align() { drop(count_ % 8); }
    // Skips n whole bytes; after align(), count_ is a multiple of 8.
    void skipBytes(std::size_t n) {
        while (n > 0 && count_ > 0) {
            drop(8);
            --n;
        }
        next_ += n;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

// A Huffman code as one lookup table indexed by the next maxBits bits: symbol << 4 | length.
struct Code {
    std::vector<std::uint16_t> table;
    unsigned maxBits = 0;
    // Builds the canonical code (codes of one length are consecutive, in symbol order); false for an
    // over-subscribed set of lengths.
    bool build(const std::uint8_t* lengths, unsigned count) {
        unsigned perLength[16] = {};
        for (unsigned s = 0; s < count; ++s) perLength[lengths[s]]++;
        perLength[0] = 0;
        maxBits = 0;
        for (unsigned l = 1; l < 16; ++l)
            if (perLength[l]) maxBits = l;
        if (maxBits == 0) maxBits = 1;
        int left = 1;
        for (unsigned l = 1; l < 16; ++l) {
            left <<= 1;
            left -= int(perLength[l]);
            if (left < 0) return false;
        }
        unsigned next[16] = {};
        unsigned code = 0;
        for (unsigned l = 1; l < 16; ++l) {
            code = (code + perLength[l - 1]) << 1;
            next[l] = code;
        }
        table.assign(std::size_t(1) << maxBits, 0);
        for (unsigned s = 0; s < count; ++s) {
            const unsigned l = lengths[s];
            if (l == 0) continue;
            unsigned c = next[l]++;
            unsigned r = 0;
            for (unsigned i = 0; i < l; ++i) {
                r = (r << 1) | (c & 1);
                c >>= 1;
            }
            const std::uint16_t entry = std::uint16_t(s << 4 | l);
            for (std::size_t i = r; i < table.size(); i += std::size_t(1) << l) table[i] = entry;
        }
        return true;
    }
    // The next symbol, or -1 for bits that are no code (an incomplete code's gap).
    inline int decode(Bits& bits) const {
        const std::uint16_t entry = table[bits.peek(maxBits)];
        if ((entry & 15) == 0) return -1;
        bits.drop(entry & 15);
        return entry >> 4;
    }
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Skips the symbols of one Huffman-coded block up to its end-of-block code.
bool skipSymbols(Bits& bits, const Code& literals, const Code& distances) {
    for (;;) {
        // Past the end the reader feeds zeros, which may decode as literals without end.
        if (bits.overrun()) return false;
        bits.fill();
        const int symbol = literals.decode(bits);
        if (symbol < 0) return false;
        if (symbol < 256) continue;
        if (symbol == 256) return true;
        if (symbol > 285) return false;
        bits.drop(kLengthExtra[symbol - 257]);
        const int distance = distances.decode(bits);
        if (distance < 0 || distance > 29) return false;
        bits.drop(kDistanceExtra[distance]);
    }
}

// Skips a stored block: its length, the length's complement, then that many bytes as they are.
bool skipStoredBlock(Bits& bits) {
    bits.align();
    bits.fill();
    const std::uint32_t len = bits.take(16);
    const std::uint32_t nlen = bits.take(16);
    if ((len ^ 0xFFFF) != nlen) return false;
    bits.skipBytes(len);
    return true;
}

// The codes a block is decoded with, and room for the code lengths that describe them; one set
// serves every block of a stream.
struct BlockCodes {
    Code literals;
    Code distances;
    Code lengthsCode;
    std::uint8_t lengths[320];
};

// Skips a block in the fixed code.
bool skipFixedBlock(Bits& bits, BlockCodes& codes) {
    // The fixed code: literals 0-143 take 8 bits, 144-255 9, 256-279 7, 280-287 8.
    std::uint8_t* lengths = codes.lengths;
    unsigned s = 0;
    for (; s < 144; ++s) lengths[s] = 8;
    for (; s < 256; ++s) lengths[s] = 9;
    for (; s < 280; ++s) lengths[s] = 7;
    for (; s < 288; ++s) lengths[s] = 8;
    codes.literals.build(lengths, 288);
    for (s = 0; s < 30; ++s) lengths[s] = 5;
    codes.distances.build(lengths, 30);
    return skipSymbols(bits, codes.literals, codes.distances);
}

// Decodes a dynamic block's `count` literal and distance code lengths into codes.lengths, with
// the code-length code already built; false for a repeat with nothing before it or past count.
bool readCodeLengths(Bits& bits, BlockCodes& codes, unsigned count) {
    std::uint8_t* lengths = codes.lengths;
    for (unsigned i = 0; i < count;) {
        bits.fill();
        const int symbol = codes.lengthsCode.decode(bits);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + bits.take(2);
        } else if (symbol == 17)
            repeat = 3 + bits.take(3);
        else
            repeat = 11 + bits.take(7);
        if (i + repeat > count) return false;
        while (repeat--) lengths[i++] = value;
    }
    return true;
}

// Skips a block whose codes are described at its start.
bool skipDynamicBlock(Bits& bits, BlockCodes& codes) {
    const unsigned nlit = bits.take(5) + 257;
    const unsigned ndist = bits.take(5) + 1;
    const unsigned ncode = bits.take(4) + 4;
    std::uint8_t codeLengths[19] = {};
    bits.fill();
    for (unsigned i = 0; i < ncode; ++i) codeLengths[kLengthOrder[i]] = std::uint8_t(bits.take(3));
    if (!codes.lengthsCode.build(codeLengths, 19)) return false;
    if (!readCodeLengths(bits, codes, nlit + ndist)) return false;
    if (codes.lengths[256] == 0) return false;
    if (!codes.literals.build(codes.lengths, nlit) || !codes.distances.build(codes.lengths + nlit, ndist))
        return false;
    return skipSymbols(bits, codes.literals, codes.distances);
}

}  // namespace

bool walkDeflateBlocks(const unsigned char* data, std::size_t size, FinalBlockPosition& found) {
    Bits bits(data, size);
    BlockCodes codes;
    for (;;) {
        bits.fill();
        found.headerBit = bits.position();
        const bool final = bits.take(1) != 0;
        const unsigned type = bits.take(2);
        bool skipped = false;
        if (type == 0) {
            skipped = skipStoredBlock(bits);
        } else if (type == 1) {
            skipped = skipFixedBlock(bits, codes);
        } else if (type == 2) {
            skipped = skipDynamicBlock(bits, codes);
        }
        if (!skipped || bits.overrun()) return false;
        if (final) {
            found.endBit = bits.position();
            return true;
        }
    }
}
}  // namespace tervalo
