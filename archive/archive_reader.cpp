/*
 * Reads a zip archive that must hold exactly one entry. The constructor opens and sizes the file,
 * then findEntry goes from the end record (and its ZIP64 records) to the central header, its extra
 * fields and the local header, which fills entry_ and comment_. extract then streams the entry's
 * bytes, stored or inflated with ISA-L, while counting their size and libdeflate CRC-32, and
 * compares both with the recorded values. Every read goes through readExactly, which checks each
 * offset and size against fileSize_, so an offset that points past the file becomes ArchiveDamaged
 * instead of a short read. Any failure throws; nothing returns a half-read entry.
 */
#include "archive/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include "archive/zip_records.h"
#include "platform/failure.h"

namespace tervalo {

using namespace zip;

namespace {

// Compressed bytes read per step, and inflated bytes handed out per step.
constexpr std::size_t kChunk = std::size_t{256} * 1024;

// Zip fields are little-endian; p must point to at least 2, 4 or 8 readable bytes.
std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

}  // namespace

// fd_ opens from the parameter, and path_ is declared before fd_, so path_ is already set when
// failReading names it.
ArchiveReader::ArchiveReader(const QString& path) : path_(path), fd_(openForReading(path)) {
    if (!fd_.valid()) failReading(path_, errno);
    if (!fileSize(fd_.get(), fileSize_)) failReading(path_, errno);
    findEntry();
}

void ArchiveReader::failDamaged(const QString& why) const {
    throw ArchiveDamaged(QStringLiteral("O arquivo compactado ") + path_ +
                         QStringLiteral(" está danificado: ") + why);
}

void ArchiveReader::readExactly(void* buffer, std::size_t size, std::uint64_t offset) const {
    // The check is written as size > fileSize_ - offset so it cannot wrap: with a file of 100
    // bytes, offset 90 and size 20, 20 > 10 fails.
    if (offset > fileSize_ || size > fileSize_ - offset) failDamaged(QStringLiteral("termina antes do fim"));
    const ssize_t n = readAt(fd_.get(), buffer, size, offset);
    if (n < 0) failReading(path_, errno);
    // A short read, for example from a file that shrank after it was sized, counts as damage
    // rather than a system error.
    if (std::size_t(n) != size) failDamaged(QStringLiteral("termina antes do fim"));
}

void ArchiveReader::findEntry() {
    // The directory must be located and its header read before the method checks; the local header
    // is read last because its offset may come from the ZIP64 extra field.
    std::uint64_t localOffset = readCentralHeader(findDirectory());
    if ((entry_.flags & kFlagEncrypted) != 0) failDamaged(QStringLiteral("a entrada está criptografada"));
    if (entry_.method != kMethodStored && entry_.method != kMethodDeflate)
        failDamaged(QStringLiteral("método de compactação %1 não suportado").arg(entry_.method));
    readLocalHeader(localOffset);
}

std::uint64_t ArchiveReader::findDirectory() {
    // The end record is the last thing in the file, followed only by a comment of up to 64 KiB.
    const std::size_t tailSize =
        std::size_t(std::min<std::uint64_t>(fileSize_, kEndRecordSize + kMaxComment));
    // The tail is the whole file when that is shorter, so only a file smaller than one end record
    // fails here.
    if (tailSize < kEndRecordSize) failDamaged(QStringLiteral("não é um arquivo zip"));
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailOffset = fileSize_ - tailSize;
    readExactly(tail.data(), tail.size(), tailOffset);
    // From the end backwards: the end record is the one whose comment reaches exactly to the end of
    // the file and whose central directory ends where it starts (or, in a ZIP64 archive, where the
    // ZIP64 records are). A signature inside a comment does not pass both.
    for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        const unsigned char* record = &tail[at];
        if (le32(record) != kEndRecord) continue;
        const std::size_t commentLength = le16(record + kEndCommentLength);
        // For example, with a tail of 100 bytes, a record at position at with comment length L
        // passes only when at + kEndRecordSize + L equals 100.
        if (at + kEndRecordSize + commentLength != tailSize || !endsDirectory(record, tailOffset + at))
            continue;
        comment_ =
            QByteArray(reinterpret_cast<const char*>(record + kEndRecordSize), qsizetype(commentLength));
        std::uint64_t entries = le16(record + kEndEntries);
        std::uint64_t directoryOffset = le32(record + kEndDirectoryOffset);
        // A count or offset stored as all ones means the real value is in the ZIP64 end record.
        if (entries == kFull16 || directoryOffset == kFull32)
            readZip64End(tailOffset + at, entries, directoryOffset);
        // Zero entries fail here as well, not only several.
        if (entries != 1) failDamaged(QStringLiteral("%1 entradas onde se espera uma").arg(entries));
        return directoryOffset;
    }
    // Reached when no candidate record passes both checks.
    failDamaged(QStringLiteral("não é um arquivo zip"));
}

bool ArchiveReader::endsDirectory(const unsigned char* record, std::uint64_t recordOffset) const {
    const std::uint32_t directorySize = le32(record + kEndDirectorySize);
    const std::uint32_t directoryOffset = le32(record + kEndDirectoryOffset);
    if (directoryOffset != kFull32 && directorySize != kFull32 && le16(record + kEndEntries) != kFull16)
        return std::uint64_t(directoryOffset) + directorySize == recordOffset;
    unsigned char locator[4];
    // readAt is used directly, not readExactly, so a locator that cannot be read only rejects this
    // candidate and the search goes on.
    return recordOffset >= kZip64LocatorSize &&
           readAt(fd_.get(), locator, sizeof locator, recordOffset - kZip64LocatorSize) == 4 &&
           le32(locator) == kZip64Locator;
}

void ArchiveReader::readZip64End(std::uint64_t endOffset, std::uint64_t& entries,
                                 std::uint64_t& directoryOffset) const {
    // The locator has to sit right before the end record; an end record too close to the start of
    // the file to have one fails at once.
    if (endOffset < kZip64LocatorSize) failDamaged(QStringLiteral("registro ZIP64 ausente"));
    unsigned char locator[kZip64LocatorSize];
    readExactly(locator, sizeof locator, endOffset - kZip64LocatorSize);
    if (le32(locator) != kZip64Locator) failDamaged(QStringLiteral("registro ZIP64 ausente"));
    unsigned char zip64[kZip64EndRecordSize];
    // The locator gives the absolute offset of the ZIP64 end record, and readExactly keeps it
    // inside the file.
    readExactly(zip64, sizeof zip64, le64(locator + kZip64LocatorEndOffset));
    if (le32(zip64) != kZip64EndRecord) failDamaged(QStringLiteral("registro ZIP64 ausente"));
    entries = le64(zip64 + kZip64EndEntries);
    directoryOffset = le64(zip64 + kZip64EndDirectoryOffset);
}

std::uint64_t ArchiveReader::readCentralHeader(std::uint64_t directoryOffset) {
    unsigned char central[kCentralHeaderSize];
    readExactly(central, sizeof central, directoryOffset);
    if (le32(central) != kCentralHeader) failDamaged(QStringLiteral("diretório central inválido"));
    entry_.flags = le16(central + kCentralFlags);
    entry_.method = le16(central + kCentralMethod);
    entry_.dosDateTime =
        (std::uint32_t(le16(central + kCentralTime + 2)) << 16) | le16(central + kCentralTime);
    entry_.crc = le32(central + kCentralCrc);
    entry_.compressedSize = le32(central + kCentralCompressedSize);
    entry_.size = le32(central + kCentralSize);
    // An all-ones value here is replaced from the ZIP64 extra field by readExtraFields.
    std::uint64_t localOffset = le32(central + kCentralLocalOffset);
    const std::size_t nameLength = le16(central + kCentralNameLength);
    const std::size_t extraLength = le16(central + kCentralExtraLength);
    std::vector<unsigned char> variable(nameLength + extraLength);
    readExactly(variable.data(), variable.size(), directoryOffset + kCentralHeaderSize);
    const auto* name = reinterpret_cast<const char*>(variable.data());
    // Names without the UTF-8 flag are read as Latin-1.
    entry_.name = (entry_.flags & kFlagUtf8Name) != 0 ? QString::fromUtf8(name, qsizetype(nameLength))
                                                      : QString::fromLatin1(name, qsizetype(nameLength));
    // The extra fields start right after the name in the same buffer.
    readExtraFields(variable, nameLength, localOffset);
    return localOffset;
}

void ArchiveReader::readExtraFields(const std::vector<unsigned char>& variable, std::size_t at,
                                    std::uint64_t& localOffset) {
    // The ZIP64 extra field holds, in this order, the sizes and offset whose 32-bit fields are full.
    while (at + kExtraHeaderSize <= variable.size()) {
        const std::uint16_t id = le16(&variable[at]);
        const std::size_t length = le16(&variable[at + 2]);
        const std::size_t dataEnd = at + kExtraHeaderSize + length;
        // A field whose length runs past the variable part is treated as damage, not cut short.
        if (dataEnd > variable.size()) failDamaged(QStringLiteral("campo extra inválido"));
        if (id == kZip64Extra) {
            std::size_t field = at + kExtraHeaderSize;
            // Only the full values are present, 8 bytes each, in this order: if only the
            // compressed size is full, the first 8 bytes of the field hold it.
            for (std::uint64_t* value : {&entry_.size, &entry_.compressedSize, &localOffset}) {
                if (*value != kFull32) continue;
                if (field + 8 > dataEnd) failDamaged(QStringLiteral("campo ZIP64 incompleto"));
                *value = le64(&variable[field]);
                field += 8;
            }
        }
        // Fields with other ids are skipped by their length.
        at = dataEnd;
    }
}

void ArchiveReader::readLocalHeader(std::uint64_t localOffset) {
    unsigned char local[kLocalHeaderSize];
    readExactly(local, sizeof local, localOffset);
    if (le32(local) != kLocalHeader) failDamaged(QStringLiteral("cabeçalho local inválido"));
    // The local header's own name and extra lengths are used, since they can differ from the
    // central ones.
    entry_.dataOffset =
        localOffset + kLocalHeaderSize + le16(local + kLocalNameLength) + le16(local + kLocalExtraLength);
    // Checked now so that extract's reads of compressedSize bytes cannot run past the file.
    if (entry_.dataOffset > fileSize_ || entry_.compressedSize > fileSize_ - entry_.dataOffset)
        failDamaged(QStringLiteral("termina antes do fim"));
}

// Each call starts again from dataOffset with fresh totals.
ExtractTotals ArchiveReader::extract(const std::function<void(const unsigned char*, std::size_t)>& sink) {
    ExtractTotals totals;
    std::vector<unsigned char> in(kChunk);
    std::uint64_t offset = entry_.dataOffset;
    std::uint64_t left = entry_.compressedSize;
    auto readChunk = [&]() -> std::size_t {
        // Every chunk is kChunk bytes except the last one, which is whatever is left.
        const auto n = std::size_t(std::min<std::uint64_t>(left, in.size()));
        readExactly(in.data(), n, offset);
        offset += n;
        left -= n;
        return n;
    };
    // Every byte passes the CRC and the size count before sink sees it, and sink never gets bytes
    // beyond the recorded size.
    auto hand = [&](const unsigned char* data, std::size_t size) {
        if (size == 0) return;
        totals.crc = libdeflate_crc32(totals.crc, data, size);
        totals.size += size;
        // More than the archive promises: no need to inflate the rest to know it does not match.
        if (totals.size > entry_.size) failDamaged(QStringLiteral("a entrada é maior que o registrado"));
        sink(data, size);
    };

    if (entry_.method == kMethodStored) {
        // A stored entry's compressed bytes are its content, handed out as they are read.
        while (left > 0) {
            const std::size_t n = readChunk();
            hand(in.data(), n);
        }
    } else {
        // ISA-L's inflater: streaming, and several times faster than zlib's on the same stream.
        auto state = std::make_unique<inflate_state>();
        isal_inflate_init(state.get());
        // ISAL_DEFLATE makes ISA-L read raw deflate with no gzip or zlib wrapper; the CRC is
        // computed separately in hand.
        state->crc_flag = ISAL_DEFLATE;
        std::vector<unsigned char> out(kChunk);
        for (;;) {
            // The input buffer is refilled only once ISA-L has used all of it, and next_in is
            // reset because the same buffer is reused.
            if (state->avail_in == 0 && left > 0) {
                state->avail_in = std::uint32_t(readChunk());
                state->next_in = in.data();
            }
            // The output buffer can be reused on each pass because hand has already passed on what
            // it held.
            state->next_out = out.data();
            state->avail_out = std::uint32_t(out.size());
            const int result = isal_inflate(state.get());
            if (result < 0) failDamaged(QStringLiteral("o fluxo compactado é inválido (%1)").arg(result));
            const std::size_t produced = out.size() - state->avail_out;
            hand(out.data(), produced);
            if (state->block_state == ISAL_BLOCK_FINISH) break;
            // With no input left, nothing produced and no final block reached, the stream is cut
            // short; without this check the loop would never end.
            if (state->avail_in == 0 && left == 0 && produced == 0)
                failDamaged(QStringLiteral("o fluxo compactado termina antes do fim"));
        }
        // After the final block, input still in the buffer or in the file means bytes follow the
        // stream.
        if (state->avail_in != 0 || left != 0)
            failDamaged(QStringLiteral("há dados depois do fim do fluxo compactado"));
    }
    // This also catches content shorter than recorded, which the running check in hand cannot see.
    if (totals.size != entry_.size || totals.crc != entry_.crc)
        failDamaged(QStringLiteral("o conteúdo não confere com o CRC-32 e o tamanho registrados"));
    return totals;
}

}  // namespace tervalo
