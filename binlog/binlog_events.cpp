/*
 * Decodes the common event header and the few event bodies the archive reads (Format description,
 * Rotate, Query, GTID) straight from little-endian bytes. TransactionTracker is fed each event in
 * turn and uses readHeader and queryText to decide whether the stream stands between two event
 * groups. That is the only place an archive file may end. Its checksums setting must follow the
 * current format description, because it moves where a Query's text ends.
 */
#include "binlog/binlog_events.h"

#include <cctype>

namespace tervalo::binlog {

namespace {

// Low byte first. The bytes are read as unsigned char so that a byte of 0x80 or more is not
// sign-extended into the high bits.
std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(u[0] | u[1] << 8);
}

// The CRC32 that ends every event when the format description turns checksums on.
constexpr std::size_t kChecksumSize = 4;
// The Query event's fixed part: thread id, time taken, length of the database name, error code,
// length of the status variables.
constexpr std::size_t kQueryFixed = 13;
// A GTID event's fixed part begins with its sequence number and domain, then its flags.
constexpr std::size_t kGtidFlagsAt = 12;
constexpr std::uint8_t kGtidStandalone = 0x01;

// Compares the upper-cased start of text with word, so word must be upper case. The byte after it
// must not be a letter or digit: "begin" and "BEGIN WORK" match, "BEGINNING" does not.
bool startsWithWord(const QByteArray& text, const char* word) {
    const QByteArray w(word);
    if (text.size() < w.size() || text.first(w.size()).toUpper() != w) return false;
    return text.size() == w.size() || std::isalnum(static_cast<unsigned char>(text[w.size()])) == 0;
}

}  // namespace

std::uint32_t littleEndian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}

std::uint64_t littleEndian64(const char* p) {
    return std::uint64_t(littleEndian32(p)) | std::uint64_t(littleEndian32(p + 4)) << 32;
}

// Header layout: timestamp at 0–3, type at 4, server id at 5–8, size at 9–12, next position at
// 13–16, flags at 17–18, 19 bytes in all.
std::optional<EventHeader> readHeader(const char* data, std::size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    EventHeader h;
    h.timestamp = littleEndian32(data);
    h.type = static_cast<std::uint8_t>(data[4]);
    h.serverId = littleEndian32(data + 5);
    h.size = littleEndian32(data + 9);
    h.nextPosition = littleEndian32(data + 13);
    h.flags = le16(data + 17);
    // An event can never be shorter than its own header, so such a size marks damaged bytes.
    if (h.size < kHeaderSize) return std::nullopt;
    return h;
}

bool formatHasChecksums(const char* event, std::size_t size) {
    // The format description ends with the checksum algorithm (1: CRC32) and the event's checksum.
    if (size < kHeaderSize + kChecksumSize + 1) return false;
    // The algorithm byte sits just before the event's own 4-byte checksum, at size − 5.
    return static_cast<unsigned char>(event[size - kChecksumSize - 1]) == 1;
}

std::optional<RotateTarget> rotateTarget(const char* event, std::size_t size, bool checksums) {
    const std::size_t end = size - (checksums ? kChecksumSize : 0);
    // The body is an 8-byte position, then the file name up to the checksum (or to the end of the
    // event).
    if (size < kHeaderSize + 8 + (checksums ? kChecksumSize : 0)) return std::nullopt;
    RotateTarget target;
    target.position = littleEndian64(event + kHeaderSize);
    target.file = QString::fromLatin1(event + kHeaderSize + 8, qsizetype(end - kHeaderSize - 8));
    if (target.file.isEmpty()) return std::nullopt;
    return target;
}

QByteArray queryText(const char* event, std::size_t available, std::size_t size, bool checksums) {
    if (available < kHeaderSize + kQueryFixed) return {};
    const char* fixed = event + kHeaderSize;
    const std::size_t databaseLength = static_cast<unsigned char>(fixed[8]);
    const std::size_t statusLength = le16(fixed + 11);
    // The text follows the fixed part, the status variables, the database name and its NUL. For
    // example, status 10 and database length 3 give 19 + 13 + 10 + 3 + 1 = 46.
    const std::size_t textAt = kHeaderSize + kQueryFixed + statusLength + databaseLength + 1;
    const std::size_t end = size - (checksums ? kChecksumSize : 0);
    // The result is empty when the text would begin at or past the event's end or the bytes at
    // hand. Otherwise it is cut at whichever comes first.
    if (textAt >= end || textAt >= available) return {};
    return QByteArray(event + textAt, qsizetype(std::min(end, available) - textAt));
}

bool TransactionTracker::feed(const char* event, std::size_t available, std::size_t size) {
    const std::optional<EventHeader> header = readHeader(event, available);
    // Unreadable bytes leave the state as it was and report it.
    if (!header) return !inGroup_;
    switch (header->type) {
        case kGtidEvent:
            inGroup_ = true;
            // The flag byte is read only when it lies within the available bytes; otherwise the
            // group is taken as not standalone.
            standalone_ =
                available > kHeaderSize + kGtidFlagsAt &&
                (static_cast<unsigned char>(event[kHeaderSize + kGtidFlagsAt]) & kGtidStandalone) != 0;
            break;
        case kXidEvent:
        case kXaPrepareEvent:
            inGroup_ = false;
            break;
        case kQueryEvent: {
            const QByteArray text = queryText(event, available, size, checksums_).trimmed();
            // Outside a group, any query other than BEGIN stands on its own and is itself a
            // boundary.
            if (!inGroup_) {
                // A server without GTID events opens a transaction with BEGIN.
                if (startsWithWord(text, "BEGIN")) inGroup_ = true;
                break;
            }
            // After a standalone GTID, the first query closes the group whatever its text.
            if (standalone_ || startsWithWord(text, "COMMIT") || startsWithWord(text, "ROLLBACK") ||
                text.toUpper().startsWith("XA COMMIT") || text.toUpper().startsWith("XA ROLLBACK"))
                inGroup_ = false;
            break;
        }
        default:
            break;
    }
    return !inGroup_;
}

}  // namespace tervalo::binlog
