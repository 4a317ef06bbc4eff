#include "archive/zip_container.h"

#include <cerrno>

#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>

#include "archive/zip_records.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/temporary_file.h"

namespace tervalo {

namespace {

// The zip format's MS-DOS date and time in local time: years 1980 to 2107, two-second steps.
std::uint32_t dosDateTime(std::time_t when) {
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr) return (1u << 21) | (1u << 16);
    const int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 21) | (1u << 16);
    if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    return (std::uint32_t(year - 1980) << 25) | (std::uint32_t(local.tm_mon + 1) << 21) |
           (std::uint32_t(local.tm_mday) << 16) | (std::uint32_t(local.tm_hour) << 11) |
           (std::uint32_t(local.tm_min) << 5) | std::uint32_t(seconds / 2);
}

// A record being put together, little-endian as the format stores every number.
class Record {
public:
    Record& u16(std::uint64_t value) { return put(value, 2); }
    Record& u32(std::uint64_t value) { return put(value, 4); }
    Record& u64(std::uint64_t value) { return put(value, 8); }
    Record& bytes(const QByteArray& data) {
        bytes_.append(data);
        return *this;
    }
    const QByteArray& data() const { return bytes_; }

private:
    Record& put(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.append(char((value >> (8 * i)) & 0xFF));
        return *this;
    }
    QByteArray bytes_;
};

// A 32-bit field's value: the value itself, or "see the ZIP64 extra field" when it does not fit.
std::uint32_t field32(std::uint64_t value) {
    return value >= zip::kFull32 ? zip::kFull32 : std::uint32_t(value);
}

// The central directory's header of the entry, whose local header is at offset 0; its ZIP64 extra
// field holds just the sizes whose 32-bit fields are full.
QByteArray centralHeader(const QByteArray& name, std::uint32_t dosTime, bool zip64, std::uint32_t crc,
                         std::uint64_t compressed, std::uint64_t size) {
    Record values;
    for (std::uint64_t value : {size, compressed})
        if (value >= zip::kFull32) values.u64(value);
    Record extra;
    if (!values.data().isEmpty())
        extra.u16(zip::kZip64Extra).u16(std::uint64_t(values.data().size())).bytes(values.data());
    const std::uint16_t version = zip64 ? zip::kVersionZip64 : zip::kVersionDeflate;
    return Record()
        .u32(zip::kCentralHeader)
        .u16(version)  // made by
        .u16(version)  // needed
        .u16(zip::kFlagUtf8Name)
        .u16(zip::kMethodDeflate)
        .u32(dosTime)
        .u32(crc)
        .u32(field32(compressed))
        .u32(field32(size))
        .u16(std::uint64_t(name.size()))
        .u16(std::uint64_t(extra.data().size()))
        .u16(0)  // comment length
        .u16(0)  // disk number
        .u16(0)  // internal attributes
        .u32(0)  // external attributes
        .u32(0)  // local header offset
        .bytes(name)
        .bytes(extra.data())
        .data();
}

// The records after a directory of one entry that starts at directoryOffset and whose end is at
// `here`: the end record, after the ZIP64 end record and its locator when the directory lies past
// what the end record's 32-bit offset holds.
QByteArray endRecords(std::uint64_t directoryOffset, std::uint64_t directorySize, std::uint64_t here,
                      const QByteArray& comment) {
    Record records;
    if (directoryOffset >= zip::kFull32) {
        records.u32(zip::kZip64EndRecord)
            .u64(zip::kZip64EndRecordSize - zip::kZip64EndRecordLead)
            .u16(zip::kVersionZip64)
            .u16(zip::kVersionZip64)
            .u32(0)  // this disk
            .u32(0)  // the directory's disk
            .u64(1)  // entries on this disk
            .u64(1)  // entries
            .u64(directorySize)
            .u64(directoryOffset);
        records.u32(zip::kZip64Locator).u32(0).u64(here).u32(1);
    }
    return records.u32(zip::kEndRecord)
        .u16(0)
        .u16(0)
        .u16(1)
        .u16(1)
        .u32(directorySize)
        .u32(field32(directoryOffset))
        .u16(std::uint64_t(comment.size()))
        .bytes(comment)
        .data();
}

}  // namespace

struct ZipContainer::State {
    State(const QString& sourcePath, const QString& archive)
        : archivePath(archive),
          entryName(QFileInfo(sourcePath).fileName().toUtf8()),
          // Readable by its owner only (0600), which the finished archive keeps: it holds the whole
          // database. The suffix keeps it from passing for a .zip.
          temporary(archive, TemporaryName::Suffixed, 0600) {}

    void writeAt(const QByteArray& bytes, std::uint64_t offset) const {
        if (::lseek(temporary.fd(), off_t(offset), SEEK_SET) < 0 || !writeAll(temporary.fd(), bytes))
            failWriting(archivePath, errno);
    }
    void append(const QByteArray& bytes) {
        writeAt(bytes, end);
        end += std::uint64_t(bytes.size());
    }

    QString archivePath;
    QByteArray entryName;
    TemporaryFile temporary;
    std::uint32_t dosTime = 0;
    bool zip64 = false;
    std::uint64_t dataOffset = 0;
    std::uint64_t end = 0;
};

ZipContainer::ZipContainer(const QString& source, const QString& archivePath)
    : d_(std::make_unique<State>(source, archivePath)) {}

ZipContainer::~ZipContainer() = default;

void ZipContainer::openEntry(std::time_t modified, bool zip64) {
    d_->dosTime = dosDateTime(modified);
    d_->zip64 = zip64;
    // The CRC-32 and sizes are zeros until finish() writes them in place; with ZIP64, the 32-bit
    // sizes point to the extra field, which then holds both.
    Record local;
    local.u32(zip::kLocalHeader)
        .u16(zip64 ? zip::kVersionZip64 : zip::kVersionDeflate)
        .u16(zip::kFlagUtf8Name)
        .u16(zip::kMethodDeflate)
        .u32(d_->dosTime)
        .u32(0)
        .u32(zip64 ? zip::kFull32 : 0)
        .u32(zip64 ? zip::kFull32 : 0)
        .u16(std::uint64_t(d_->entryName.size()))
        .u16(zip64 ? zip::kExtraHeaderSize + zip::kZip64LocalExtraSize : 0)
        .bytes(d_->entryName);
    if (zip64) local.u16(zip::kZip64Extra).u16(zip::kZip64LocalExtraSize).u64(0).u64(0);
    d_->append(local.data());
    d_->dataOffset = d_->end;
}

void ZipContainer::write(const void* data, std::size_t size) {
    if (!writeAll(d_->temporary.fd(), data, size)) failWriting(d_->archivePath, errno);
    d_->end += size;
}

void ZipContainer::finish(std::uint64_t size, std::uint32_t crc, const QByteArray& comment) {
    const std::uint64_t compressed = d_->end - d_->dataOffset;
    if (std::size_t(comment.size()) > zip::kMaxComment)
        throw Failure(QStringLiteral("Não foi possível gravar ") + d_->archivePath +
                      QStringLiteral(": o comentário passa de 64 KiB"));
    // Sizes past the 32-bit fields without room for 64-bit ones would make a corrupt archive.
    if (!d_->zip64 && (size >= zip::kFull32 || compressed >= zip::kFull32))
        throw Failure(QStringLiteral("Não foi possível gravar ") + d_->archivePath +
                      QStringLiteral(": a entrada não cabe sem ZIP64"));
    // The local header's CRC-32 and sizes, or its CRC-32 and the ZIP64 extra field's sizes.
    if (d_->zip64) {
        d_->writeAt(Record().u32(crc).data(), zip::kLocalCrc);
        d_->writeAt(Record().u64(size).u64(compressed).data(),
                    zip::kLocalHeaderSize + std::uint64_t(d_->entryName.size()) + zip::kExtraHeaderSize);
    } else {
        d_->writeAt(Record().u32(crc).u32(compressed).u32(size).data(), zip::kLocalCrc);
    }
    const std::uint64_t directoryOffset = d_->end;
    const QByteArray central = centralHeader(d_->entryName, d_->dosTime, d_->zip64, crc, compressed, size);
    d_->append(central);
    d_->append(endRecords(directoryOffset, std::uint64_t(central.size()), d_->end, comment));
}

QString ZipContainer::temporaryPath() const {
    return d_->temporary.path();
}

void ZipContainer::commit() {
    d_->temporary.commit(OnCommit::Replace);
}

}  // namespace tervalo
