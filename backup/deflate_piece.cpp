#include "backup/deflate_piece.h"

#include <cstring>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

#include <QString>

#include "platform/failure.h"

namespace tervalo {

namespace {

// Level 6: zlib's default, the level the archive has always used.
constexpr int kLevel = 6;

[[noreturn]] void failJoining(const char* what) {
    throw Failure(QStringLiteral("Não foi possível compactar: ") + QString::fromUtf8(what));
}

// Where the piece's final block header starts and where its last block ends, in bits.
struct FinalBlock {
    std::uint64_t headerBit = 0;
    std::uint64_t endBit = 0;
};

// Walks the blocks with zlib's inflate stopping at each block boundary (Z_BLOCK, zlib.h): at such
// a stop, data_type bit 128 is set and its low 3 bits are the unused bits of the last byte taken,
// so the next block header starts there (the method of zlib's examples/gzappend.c); bit 64 says
// the block that just ended was the final one.
FinalBlock findFinalBlock(const unsigned char* data, std::size_t size, std::vector<unsigned char>& scratch) {
    z_stream stream{};
    // windowBits -15: raw deflate, no zlib header, as the zip format stores it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    FinalBlock found;
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = uInt(size);
    bool ended = false;
    while (!ended) {
        stream.next_out = scratch.data();
        stream.avail_out = uInt(scratch.size());
        const int result = inflate(&stream, Z_BLOCK);
        if (result != Z_OK) break;
        if ((stream.data_type & 128) == 0) continue;
        const std::uint64_t bit = std::uint64_t(stream.total_in) * 8 - unsigned(stream.data_type & 7);
        // Bit 64: the block just ended was the final one.
        if ((stream.data_type & 64) != 0) {
            found.endBit = bit;
            ended = true;
        } else {
            found.headerBit = bit;
        }
    }
    inflateEnd(&stream);
    if (!ended) failJoining("o bloco final não foi encontrado");
    return found;
}

}  // namespace

PieceCompressor::PieceCompressor() : compressor_(libdeflate_alloc_compressor(kLevel)), scratch_(64 * 1024) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

PieceCompressor::~PieceCompressor() {
    libdeflate_free_compressor(compressor_);
}

void PieceCompressor::compress(const unsigned char* data, std::size_t size, bool last,
                               std::vector<unsigned char>& out) {
    // Room for the piece plus the empty stored block that aligns it (at most 6 bytes).
    out.resize(libdeflate_deflate_compress_bound(compressor_, size) + 8);
    const std::size_t written = libdeflate_deflate_compress(compressor_, data, size, out.data(), out.size());
    if (written == 0) failJoining("espaço insuficiente");
    out.resize(written);
    if (last) return;

    // libdeflate ends every call with a final block: clear its bit, then close the piece with an
    // empty stored block (3 header bits, padding to the byte, LEN 0, NLEN 0xFFFF), which leaves
    // the stream byte-aligned for the next piece, as zlib's Z_SYNC_FLUSH does.
    const FinalBlock block = findFinalBlock(out.data(), out.size(), scratch_);
    out[block.headerBit / 8] &= static_cast<unsigned char>(~(1u << (block.headerBit % 8)));
    const std::size_t bytes = std::size_t((block.endBit + 7) / 8);
    const unsigned used = unsigned(block.endBit % 8);
    out.resize(bytes);
    // The stored block's header bits are zeros: they start right after the end of the block.
    if (used != 0) out[bytes - 1] &= static_cast<unsigned char>((1u << used) - 1);
    // When the 3 header bits do not fit in what is left of the last byte, they take a zero byte.
    if (used == 0 || used > 5) out.push_back(0);
    static const unsigned char kEmptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
    out.insert(out.end(), std::begin(kEmptyStored), std::end(kEmptyStored));
}

}  // namespace tervalo
