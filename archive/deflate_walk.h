#pragma once

#include <cstddef>
#include <cstdint>

namespace tervalo {

// Where a raw deflate stream's final block header starts, and where that block ends, in bits.
struct FinalBlockPosition {
    std::uint64_t headerBit = 0;
    std::uint64_t endBit = 0;
};

// Walks the blocks of a raw deflate stream without producing its bytes: decodes the
// codes only far enough to find each block's end. False when the data is not a complete stream.
bool walkDeflateBlocks(const unsigned char* data, std::size_t size, FinalBlockPosition& found);

}  // namespace tervalo
