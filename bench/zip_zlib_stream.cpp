// The archive writer as it was before the parallel one: minizip over one zlib level-6 stream on
// one thread. Kept as the benchmark's baseline: zip_zlib_stream FILE ARCHIVE.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QString>

#include "platform/zip_container.h"
#include "platform/failure.h"

namespace tervalo {
namespace {

// Read size per step: memory stays flat whatever the size of the file.
constexpr std::size_t kBlockSize = 1024 * 1024;

void ZipOneStream(const QString& Files, const QString& ZipName) {
    ZipContainer archive(Files, ZipName);
    archive.openEntry(false);
    std::vector<char> block(kBlockSize);
    std::uint64_t total = 0;
    while (const std::size_t n = archive.readSource(block.data(), block.size())) {
        total += n;
        archive.checkGrowth(total);
        archive.write(block.data(), n);
    }
    archive.closeEntry();
    archive.finish();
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
        tervalo::ZipOneStream(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const tervalo::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
