// The archive writer as it was before the parallel one: one zlib level-6 stream on one thread,
// written through the same container. Kept as the benchmark's baseline: zip_zlib_stream FILE ARCHIVE.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include <QString>

#include "archive/zip_container.h"
#include "archive/zip_records.h"
#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {
namespace {

// Read size per step: memory stays flat whatever the size of the file.
constexpr std::size_t kBlockSize = std::size_t{1024} * 1024;

void zipOneStream(const QString& source, const QString& archivePath) {
    UniqueFd input = openForReading(source);
    struct stat status {};
    if (!input.valid() || ::fstat(input.get(), &status) != 0) failReading(source, errno);
    ZipContainer archive(source, archivePath);
    archive.openEntry(status.st_mtime, compressBound(uLong(status.st_size)) >= zip::kFull32);

    // windowBits -MAX_WBITS: raw deflate, no zlib header, as the zip format stores it.
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure(QStringLiteral("deflateInit2"));
    std::vector<unsigned char> in(kBlockSize);
    std::vector<unsigned char> out(kBlockSize);
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const ssize_t n = readFull(input.get(), in.data(), in.size());
        if (n < 0) failReading(source, errno);
        size += std::uint64_t(n);
        crc = std::uint32_t(crc32(crc, in.data(), uInt(n)));
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = uInt(n);
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            archive.write(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    archive.finish(size, crc);
    archive.commit();
}

}  // namespace
}  // namespace tervalo

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_zlib_stream FILE ARCHIVE\n");
        return 2;
    }
    try {
        tervalo::zipOneStream(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const tervalo::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
