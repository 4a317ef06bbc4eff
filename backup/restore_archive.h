#pragma once

#include <cstdint>
#include <functional>

#include <QString>

namespace tervalo {

// The one entry of a backup archive, as its central directory describes it.
struct ArchiveEntry {
    QString name;
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t dataOffset = 0;  // where the entry's data starts in the archive
};

// Reads the archive's central directory (ZIP64 included) and the entry's local header. Throws
// Failure when the file is not a zip archive, has other than one entry, or that entry is
// encrypted or compressed by a method other than stored or deflate.
ArchiveEntry readArchiveEntry(const QString& archive);

// Receives the entry's bytes in order; false stops the inflation (the receiver gave up).
using EntrySink = std::function<bool(const char* data, std::size_t size)>;

// Inflates the entry into sink a block at a time, checking its CRC-32 and size as it goes. The
// last MiB is held back until both are known to match, so a receiver never gets the end of an
// entry that fails the check. Returns false when the sink gave up; throws Failure on a corrupt
// entry or a read error.
bool inflateEntry(const QString& archive, const ArchiveEntry& entry, const EntrySink& sink);

}  // namespace tervalo
