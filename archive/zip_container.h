#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include <QByteArray>
#include <QString>

namespace tervalo {

// The records of a zip archive of one entry, written into a temporary file (mode 0600: it holds
// the whole database) beside archivePath that only commit() renames onto it; on any other way out
// the temporary file is removed. The entry is named with the source's bare name (UTF-8, bit 11)
// and holds a raw deflate stream that the caller writes. Failures throw Failure naming the archive.
class ZipContainer {
public:
    ZipContainer(const QString& source, const QString& archivePath);
    ~ZipContainer();
    ZipContainer(const ZipContainer&) = delete;
    ZipContainer& operator=(const ZipContainer&) = delete;

    // Writes the entry's local header, dated `modified` (local time). zip64: the header keeps room
    // for 64-bit sizes, which an entry whose sizes may reach 4 GiB needs.
    void openEntry(std::time_t modified, bool zip64);
    // Appends the next bytes of the entry's deflate stream.
    void write(const void* data, std::size_t size);
    // Completes the local header with the CRC-32 and size of the bytes the stream holds, then
    // writes the central directory and the end record with `comment` (at most 65535 bytes; more
    // throws Failure): the temporary file is then a complete archive.
    void finish(std::uint64_t size, std::uint32_t crc, const QByteArray& comment = {});

    QString temporaryPath() const;
    // Flushes the temporary file and renames it onto the archive's name, replacing an older file.
    void commit();

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace tervalo
