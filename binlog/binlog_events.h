#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

namespace tervalo::binlog {

// A binary log file starts with these four bytes, then its format description event.
inline constexpr char kMagic[] =
    "\xfe"
    "bin";
inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::size_t kHeaderSize = 19;
// The events the archive looks into; the server writes many more, all copied as they are.
enum EventType : std::uint8_t {
    kQueryEvent = 2,
    kStopEvent = 3,
    kRotateEvent = 4,
    kFormatDescriptionEvent = 15,
    kXidEvent = 16,
    kHeartbeatEvent = 27,
    kXaPrepareEvent = 38,
    kAnnotateRowsEvent = 160,
    kGtidEvent = 162,
};
// Set on events the server makes up for a replica (the first Rotate of a stream), never in a log.
inline constexpr std::uint16_t kArtificialFlag = 0x20;
// The format description event of a log the server still writes (or never closed).
inline constexpr std::uint16_t kInUseFlag = 0x01;

// The common header of every event.
struct EventHeader {
    std::uint32_t timestamp = 0;  // seconds since the epoch, the server's clock
    std::uint8_t type = 0;
    std::uint32_t serverId = 0;
    std::uint32_t size = 0;          // the whole event, header and checksum included
    std::uint32_t nextPosition = 0;  // in the server's log, the position just after it; 0 when made up
    std::uint16_t flags = 0;
};

// Little-endian numbers, as every field of an event is written.
std::uint32_t littleEndian32(const char* p);
std::uint64_t littleEndian64(const char* p);

// The header at the start of data; nullopt when fewer than kHeaderSize bytes, or a size smaller
// than the header itself.
std::optional<EventHeader> readHeader(const char* data, std::size_t size);

// Whether the events after this format description event end with a CRC32 checksum.
bool formatHasChecksums(const char* event, std::size_t size);

// The log a Rotate event names and where reading goes on in it; nullopt for a damaged event.
struct RotateTarget {
    QString file;
    std::uint64_t position = 0;
};
std::optional<RotateTarget> rotateTarget(const char* event, std::size_t size, bool checksums);

// Follows a stream of events and tells where a transaction (an event group) ends: only there may a
// file of the archive end, so that every file holds whole transactions. A group starts with a GTID
// event (or a BEGIN query on servers without them) and ends with its XID event, its COMMIT or
// ROLLBACK query, an XA PREPARE, or, for a standalone GTID (DDL), the statement that follows it.
class TransactionTracker {
public:
    void setChecksums(bool on) { checksums_ = on; }
    // The event's first bytes (at least its header; the query text is looked for within them) and
    // its whole size. Returns whether the stream now stands between two groups.
    bool feed(const char* event, std::size_t available, std::size_t size);
    bool between() const { return !inGroup_; }
    void reset() {
        inGroup_ = false;
        standalone_ = false;
    }

private:
    bool checksums_ = false;
    bool inGroup_ = false;
    bool standalone_ = false;
};

// The statement of a Query event, from its first bytes (empty when they do not reach it).
QByteArray queryText(const char* event, std::size_t available, std::size_t size, bool checksums);

}  // namespace tervalo::binlog
