#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {

// An archive whose records or stream are not what they should be (as opposed to one that cannot
// be read at all, which is a plain Failure with the system's error).
class ArchiveDamaged : public Failure {
public:
    using Failure::Failure;
};

// The one entry of an archive, as its central directory describes it.
struct ArchiveEntry {
    QString name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDateTime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t dataOffset = 0;
};

// What extract found: the size and CRC-32 of the bytes it handed out.
struct ExtractTotals {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Reads a zip archive of one entry (the kind Zip writes: stored or deflate, ZIP64 or not) with an
// inflater of its own. Failures name the archive: ArchiveDamaged for a bad archive, Failure for
// one that cannot be read.
class ArchiveReader {
public:
    // Opens the archive and finds its one entry through the central directory.
    explicit ArchiveReader(const QString& path);

    const ArchiveEntry& entry() const { return entry_; }
    // The archive's comment, from its end record (empty when it has none): where the manifest is.
    const QByteArray& comment() const { return comment_; }

    // Streams the entry's bytes to sink in order, then checks that they match the CRC-32 and
    // size that the archive records; a stream that does not inflate or does not match throws.
    ExtractTotals extract(const std::function<void(const unsigned char*, std::size_t)>& sink);

private:
    [[noreturn]] void failDamaged(const QString& why) const;
    void readExactly(void* buffer, std::size_t size, std::uint64_t offset) const;
    // Finds the one entry through the central directory and checks that it can be read.
    void findEntry();
    // Where the central directory starts, from the end record (or the ZIP64 records it points
    // to), keeping the comment that follows it; the archive must hold exactly one entry.
    std::uint64_t findDirectory();
    // Whether the end record at recordOffset closes the central directory: the directory ends
    // where the record starts, or (ZIP64) the locator stands right before it.
    bool endsDirectory(const unsigned char* record, std::uint64_t recordOffset) const;
    // Replaces the end record's count and offset with those of the ZIP64 end record, found
    // through the locator right before the end record at endOffset.
    void readZip64End(std::uint64_t endOffset, std::uint64_t& entries, std::uint64_t& directoryOffset) const;
    // Reads the entry's central directory header into entry_; returns its local header's offset.
    std::uint64_t readCentralHeader(std::uint64_t directoryOffset);
    // Reads the extra fields that start at `at` in the header's variable part, taking the full
    // sizes and local header offset from the ZIP64 one.
    void readExtraFields(const std::vector<unsigned char>& variable, std::size_t at,
                         std::uint64_t& localOffset);
    // Finds where the entry's data starts, after its local header, and checks that it fits the file.
    void readLocalHeader(std::uint64_t localOffset);

    QString path_;
    UniqueFd fd_;
    std::uint64_t fileSize_ = 0;
    ArchiveEntry entry_;
    QByteArray comment_;
};

}  // namespace tervalo
