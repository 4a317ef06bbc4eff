#include "archive/deflate_piece.h"

#include <cstring>
#include <new>

#include <libdeflate.h>

#include <QString>

#include "archive/deflate_walk.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

// Level 6: zlib's default, the level the archive has always used.
constexpr int kLevel = 6;

[[noreturn]] void failJoining(const char* what) {
    throw Failure(QStringLiteral("Não foi possível compactar: ") + QString::fromUtf8(what));
}

}  // namespace

PieceCompressor::PieceCompressor() : compressor_(libdeflate_alloc_compressor(kLevel)) {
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
    // Found by walking the piece's blocks: a walk of the codes alone, several times faster than
    // zlib's inflate stopping at each block (Z_BLOCK), which finds the same positions.
    FinalBlockPosition block;
    if (!walkDeflateBlocks(out.data(), out.size(), block)) failJoining("o bloco final não foi encontrado");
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
