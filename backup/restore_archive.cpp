/*
 * Finds and checks the single entry of a zip backup and streams it out inflated. readArchiveEntry
 * reads the end record from the file's tail and follows the ZIP64 records when a field is
 * saturated. It then requires exactly one entry and reads the central header, its ZIP64 extra
 * field and the local header, which gives where the data starts. inflateEntry takes that
 * ArchiveEntry, reads the compressed data in 1 MiB blocks, and inflates or copies it, counting its
 * size and CRC-32. The last kHeldBack bytes go to the sink only after every check passes. Each
 * function opens its own QFile, so they share no state but the ArchiveEntry.
 */
#include "backup/restore_archive.h"

#include <cstring>
#include <vector>

#include <zlib.h>

#include <QByteArray>
#include <QFile>

#include "platform/failure.h"

namespace tervalo {

namespace {

// Size of both each read of compressed data and the inflate output buffer.
constexpr std::size_t kBlockSize = 1024 * 1024;

// The end of the entry that waits for the CRC-32: a dump's last statements, which a corrupt
// archive must not get to run.
constexpr std::size_t kHeldBack = 1024 * 1024;

// Record signatures and sizes (APPNOTE 4.3.7, 4.3.12, 4.3.14-16).
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr qint64 kEndRecordSize = 22;
// The comment length is a 16-bit field, so this bounds how far before the end the end record can
// start.
constexpr qint64 kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;

// Zip fields are little-endian and are assembled byte by byte. The caller must keep at and the
// bytes after it inside b.
std::uint16_t le16(const QByteArray& b, qsizetype at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
std::uint32_t le32(const QByteArray& b, qsizetype at) {
    return std::uint32_t(le16(b, at)) | std::uint32_t(le16(b, at + 2)) << 16;
}
std::uint64_t le64(const QByteArray& b, qsizetype at) {
    return std::uint64_t(le32(b, at)) | std::uint64_t(le32(b, at + 4)) << 32;
}

// Used for structural faults; being noreturn lets callers write it as a one-line guard.
[[noreturn]] void notAnArchive(const QString& archive, const QString& why) {
    throw Failure(QStringLiteral("O arquivo ") + archive + QStringLiteral(" não é um backup válido: ") + why);
}

[[noreturn]] void corrupt(const QString& archive, const QString& why) {
    throw Failure(QStringLiteral("O backup ") + archive + QStringLiteral(" está corrompido: ") + why);
}

void openArchive(QFile& file) {
    if (!file.open(QIODevice::ReadOnly)) failOpen(file.fileName(), errno);
}

// Exactly size bytes at offset, or a failure that names the archive as cut short.
QByteArray readAt(QFile& file, const QString& archive, qint64 offset, qint64 size) {
    // A negative offset, read from a damaged field, and a failed seek are both reported as a
    // truncated file.
    if (offset < 0 || !file.seek(offset)) notAnArchive(archive, QStringLiteral("o arquivo está truncado."));
    QByteArray bytes = file.read(size);
    if (bytes.size() != size) {
        // A short read is a read failure when the device reports an error, and otherwise a file
        // that is too short.
        if (file.error() != QFileDevice::NoError) failReading(archive, errno);
        notAnArchive(archive, QStringLiteral("o arquivo está truncado."));
    }
    return bytes;
}

}  // namespace

ArchiveEntry readArchiveEntry(const QString& archive) {
    QFile file(archive);
    openArchive(file);
    const qint64 fileSize = file.size();
    // A file shorter than the 22-byte end record cannot be a zip.
    if (fileSize < kEndRecordSize) notAnArchive(archive, QStringLiteral("não é um arquivo zip."));

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    const qint64 tailSize = std::min(fileSize, kEndRecordSize + kMaxComment);
    const QByteArray tail = readAt(file, archive, fileSize - tailSize, tailSize);
    qsizetype end = -1;
    // Scans backwards and accepts a signature only when its comment length reaches exactly the end
    // of the file, so matching bytes inside the comment or the data are passed over. For example,
    // a 100-byte file with no comment matches at 78: 78 + 22 + 0 = 100.
    for (qsizetype at = tail.size() - kEndRecordSize; at >= 0; --at) {
        if (le32(tail, at) == kEndOfCentralDirectory &&
            at + kEndRecordSize + le16(tail, at + 20) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end < 0) notAnArchive(archive, QStringLiteral("não é um arquivo zip."));
    // Turns the position inside tail into a file offset.
    const qint64 endOffset = fileSize - tailSize + end;

    std::uint64_t entries = le16(tail, end + 10);
    std::uint64_t directorySize = le32(tail, end + 12);
    std::uint64_t directoryOffset = le32(tail, end + 16);
    // A saturated entry count, size or offset means the true values are in the ZIP64 end record.
    // Its locator is the 20 bytes just before the end record, and the locator's field at 8 gives
    // the record's position.
    if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        const QByteArray locator = readAt(file, archive, endOffset - 20, 20);
        if (le32(locator, 0) != kZip64Locator)
            notAnArchive(archive, QStringLiteral("falta o registro ZIP64."));
        const QByteArray end64 = readAt(file, archive, qint64(le64(locator, 8)), 56);
        if (le32(end64, 0) != kZip64End) notAnArchive(archive, QStringLiteral("falta o registro ZIP64."));
        entries = le64(end64, 32);
        directorySize = le64(end64, 40);
        directoryOffset = le64(end64, 48);
    }
    if (entries != 1)
        notAnArchive(archive,
                     QStringLiteral("o arquivo tem %1 entradas; um backup tem uma só.").arg(entries));
    // 46 is the fixed central header size. The 1 MiB cap bounds the read for what should be a
    // single entry.
    if (directorySize < 46 || directorySize > 1 << 20)
        notAnArchive(archive, QStringLiteral("o diretório central está danificado."));

    const QByteArray central = readAt(file, archive, qint64(directoryOffset), qint64(directorySize));
    if (le32(central, 0) != kCentralHeader)
        notAnArchive(archive, QStringLiteral("o diretório central está danificado."));
    const std::uint16_t flags = le16(central, 8);
    ArchiveEntry entry;
    entry.method = le16(central, 10);
    entry.crc32 = le32(central, 16);
    entry.compressedSize = le32(central, 20);
    entry.size = le32(central, 24);
    const std::uint16_t nameLength = le16(central, 28);
    const std::uint16_t extraLength = le16(central, 30);
    std::uint64_t localOffset = le32(central, 42);
    // The name and extra field must lie within the bytes read, or the reads below would run past
    // them.
    if (46 + qsizetype(nameLength) + extraLength > central.size())
        notAnArchive(archive, QStringLiteral("o diretório central está danificado."));
    entry.name = QString::fromUtf8(central.mid(46, nameLength));

    // The ZIP64 extra field holds, in this order, only the values whose 32-bit field is full.
    const QByteArray extra = central.mid(46 + nameLength, extraLength);
    // Walks the extra blocks, each with a 4-byte id and length header, and skips blocks with other
    // ids.
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = le16(extra, at);
        const std::uint16_t length = le16(extra, at + 2);
        if (id == kZip64Extra) {
            qsizetype field = at + 4;
            const qsizetype limit = at + 4 + length;
            // take reads 8 bytes only for a value whose 32-bit field was saturated, in the order
            // size, compressed size, offset. If only the offset is saturated, the first 8 bytes
            // are the offset.
            auto take = [&](std::uint64_t& value) {
                if (value != 0xFFFFFFFF) return;
                if (field + 8 > limit || field + 8 > extra.size())
                    notAnArchive(archive, QStringLiteral("o registro ZIP64 da entrada está danificado."));
                value = le64(extra, field);
                field += 8;
            };
            take(entry.size);
            take(entry.compressedSize);
            take(localOffset);
        }
        at += 4 + length;
    }

    // Bit 0 of the general flags marks an encrypted entry.
    if (flags & 0x0001) notAnArchive(archive, QStringLiteral("a entrada está criptografada."));
    if (entry.method != 0 && entry.method != Z_DEFLATED)
        notAnArchive(archive, QStringLiteral("método de compactação %1 não suportado.").arg(entry.method));

    const QByteArray local = readAt(file, archive, qint64(localOffset), 30);
    if (le32(local, 0) != kLocalHeader)
        notAnArchive(archive, QStringLiteral("o cabeçalho da entrada está danificado."));
    // The data starts after the 30-byte local header and the local name and extra field, whose
    // lengths may differ from the central ones.
    entry.dataOffset = localOffset + 30 + le16(local, 26) + le16(local, 28);
    if (entry.dataOffset + entry.compressedSize > std::uint64_t(fileSize))
        notAnArchive(archive, QStringLiteral("o arquivo está truncado."));
    return entry;
}

bool inflateEntry(const QString& archive, const ArchiveEntry& entry, const EntrySink& sink) {
    QFile file(archive);
    openArchive(file);
    // Each call opens its own handle, so this seek also works after readArchiveEntry has closed
    // its file.
    if (!file.seek(qint64(entry.dataOffset))) failReading(archive, errno);

    z_stream zs{};
    // windowBits -MAX_WBITS: raw deflate, no zlib header, as the zip format stores it.
    if (entry.method == Z_DEFLATED && inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        throw Failure(QStringLiteral("Não foi possível iniciar a descompactação de ") + archive);
    // The guard calls inflateEnd on every way out, including the Failure thrown by corrupt. It
    // does so only when inflateInit2 ran, that is, for deflate.
    struct End {
        z_stream* zs;
        bool active;
        ~End() {
            if (active) inflateEnd(zs);
        }
    } end{&zs, entry.method == Z_DEFLATED};

    std::vector<char> in(kBlockSize);
    QByteArray held;  // inflated bytes not yet given to the sink
    QByteArray out(qsizetype(kBlockSize), Qt::Uninitialized);
    std::uint64_t remaining = entry.compressedSize;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    // A stored entry has no end marker, so it counts as ended from the start, and compressedSize
    // alone bounds it.
    bool streamEnded = entry.method != Z_DEFLATED;

    auto deliver = [&](const char* data, std::size_t size) {
        // Bytes are counted before any are kept, so an entry longer than recorded stops at the
        // first extra block.
        produced += size;
        if (produced > entry.size)
            corrupt(archive, QStringLiteral("a entrada %1 tem mais bytes do que os %2 registrados.")
                                 .arg(entry.name)
                                 .arg(entry.size));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), size);
        held.append(data, qsizetype(size));
        // For example, when held reaches 1.5 MiB, 0.5 MiB goes to the sink and 1 MiB stays. A sink
        // that returns false stops everything with false.
        if (held.size() <= qsizetype(kHeldBack)) return true;
        const qsizetype ready = held.size() - qsizetype(kHeldBack);
        if (!sink(held.constData(), std::size_t(ready))) return false;
        held.remove(0, ready);
        return true;
    };

    while (remaining > 0) {
        // Never asks for more than the remaining compressed bytes, so nothing past the entry is
        // read.
        const qint64 want = qint64(std::min<std::uint64_t>(remaining, kBlockSize));
        const qint64 got = file.read(in.data(), want);
        if (got < 0) failReading(archive, errno);
        // End of file with compressed bytes still to come means the archive was cut.
        if (got == 0)
            corrupt(archive, QStringLiteral("o arquivo termina antes do fim dos dados compactados."));
        remaining -= std::uint64_t(got);
        if (entry.method != Z_DEFLATED) {
            if (!deliver(in.data(), std::size_t(got))) return false;
            continue;
        }
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(got);
        // Drains each input block with a fresh output buffer per call and stops once the stream
        // has ended.
        while (zs.avail_in > 0 && !streamEnded) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR is zlib's non-fatal no-progress result, so it is not taken as
            // corruption.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                corrupt(archive, QStringLiteral("dados compactados inválidos (%1).")
                                     .arg(QString::fromUtf8(zs.msg ? zs.msg : "zlib")));
            const std::size_t n = std::size_t(out.size()) - zs.avail_out;
            if (n > 0 && !deliver(out.constData(), n)) return false;
            streamEnded = rc == Z_STREAM_END;
        }
        // Input left over after the stream's end, in this block or still unread, means extra bytes
        // after the entry.
        if (streamEnded && (zs.avail_in > 0 || remaining > 0))
            corrupt(archive, QStringLiteral("há dados depois do fim da entrada %1.").arg(entry.name));
    }
    if (!streamEnded) corrupt(archive, QStringLiteral("os dados compactados terminam antes da hora."));
    // The size check and then the CRC check must pass before the held-back tail is released below.
    if (produced != entry.size)
        corrupt(archive, QStringLiteral("a entrada %1 tem %2 bytes, mas o arquivo registra %3.")
                             .arg(entry.name)
                             .arg(produced)
                             .arg(entry.size));
    if (std::uint32_t(crc) != entry.crc32)
        corrupt(archive, QStringLiteral("o CRC-32 da entrada %1 não confere (registrado %2, calculado %3).")
                             .arg(entry.name)
                             .arg(entry.crc32, 8, 16, QLatin1Char('0'))
                             .arg(std::uint32_t(crc), 8, 16, QLatin1Char('0')));
    // An empty entry holds nothing, and the sink is then never called.
    return held.isEmpty() || sink(held.constData(), std::size_t(held.size()));
}

}  // namespace tervalo
