#include "backup/zip_writer.h"

#include <chrono>
#include <cstdint>

#include "backup/archive_reader.h"
#include "backup/parallel_deflate.h"
#include "platform/zip_container.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

// The progress callback's pace: often enough for a terminal, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kProgressInterval(250);

}  // namespace

bool Zip(const QString& Files, const QString& ZipName, const ZipOptions& options) {
    ZipContainer archive(Files, ZipName);
    const std::uint64_t size = archive.sourceSize();
    archive.openEntry(true);

    auto read = [&](unsigned char* buffer, std::size_t wanted) { return archive.readSource(buffer, wanted); };
    auto write = [&](const unsigned char* data, std::size_t length) { archive.write(data, length); };
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    auto progress = [&](std::uint64_t done) {
        archive.checkGrowth(done);
        if (!options.progress) return;
        const Clock::time_point now = Clock::now();
        if (now - lastProgress < kProgressInterval) return;
        lastProgress = now;
        options.progress(done, size);
    };
    const DeflateTotals totals =
        deflateInPieces(read, write, deflateThreads(), progress, options.pieceFilter);
    if (options.progress) options.progress(totals.size, size);

    archive.closeRawEntry(totals.size, totals.crc);
    archive.finish();

    // Read back with an inflater of its own before the archive takes its name (and the run then
    // deletes the dump): the entry must give back exactly the bytes read from the source.
    try {
        ArchiveReader reader(archive.temporaryPath());
        const ExtractTotals back = reader.extract([](const unsigned char*, std::size_t) {});
        if (back.size != totals.size || back.crc != totals.crc) throw ArchiveDamaged(QString());
    } catch (const ArchiveDamaged&) {
        throw Failure(QStringLiteral("O arquivo compactado não confere com o dump"));
    }

    archive.commit();
    return true;
}

}  // namespace tervalo
