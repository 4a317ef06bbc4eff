#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace tervalo {

// Compresses independent pieces of a source so that, joined in order, they make one raw deflate
// stream that any inflater reads as one: every piece but the last ends byte-aligned and without
// the final-block bit. One per thread; not shareable.
class PieceCompressor {
public:
    PieceCompressor();
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    // Replaces out with the piece's part of the stream; last keeps the final block final.
    // Throws Failure when the compressor's own output cannot be walked (it never should).
    void compress(const unsigned char* data, std::size_t size, bool last, std::vector<unsigned char>& out);

private:
    libdeflate_compressor* compressor_;
};

}  // namespace tervalo
