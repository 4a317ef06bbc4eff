#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QString>

namespace tervalo {

// A zip archive of one entry under construction, through minizip: the source file open for
// reading, and a temporary file (mode 0600: it holds the whole database) beside the archive's name
// that only commit() renames onto it; on any other way out the temporary file is removed. The
// entry is named with the source's bare name (UTF-8, bit 11) and dated with its modification time;
// ZIP64 only when a size could need it. Failures throw Failure naming the file.
class ZipContainer {
public:
    ZipContainer(const QString& Files, const QString& ZipName);
    ~ZipContainer();
    ZipContainer(const ZipContainer&) = delete;
    ZipContainer& operator=(const ZipContainer&) = delete;

    std::uint64_t sourceSize() const;
    // Reads up to size bytes of the source, fewer only at its end.
    std::size_t readSource(void* buffer, std::size_t size);
    // Refuses a source that grew, while read, past what the entry's plain 32-bit fields hold.
    void checkGrowth(std::uint64_t read) const;

    // raw: the caller writes a raw deflate stream of its own; otherwise minizip deflates what it
    // is given at zlib's default level.
    void openEntry(bool raw);
    void write(const void* data, std::size_t size);
    // Ends a raw entry with the CRC-32 and size of the bytes it holds, or one minizip deflated.
    void closeRawEntry(std::uint64_t size, std::uint32_t crc);
    void closeEntry();
    // Writes the central directory: the temporary file is then a complete archive.
    void finish();

    QString temporaryPath() const;
    // Flushes the temporary file and renames it onto the archive's name, replacing an older file.
    void commit();

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace tervalo
