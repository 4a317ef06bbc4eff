#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "binlog/binlog_events.h"
#include "platform/file_io.h"

namespace tervalo::binlog {

// The crash tests' stopping points: with TERVALO_BINLOG_TESTE_PARADA="<point>:<n>" in the
// environment, the n-th passage through point ends the process with SIGKILL, as a power cut or the
// OOM killer would. Without it, nothing happens.
void crashPoint(const char* point);

// The folder of archived binary logs of a program folder (ending in '/'): "<folder>backup/binlog/".
QString archiveFolder(const QString& programFolder);

// One file of the archive. A closed file is "NNNNNNNN_<server log>_<start>_<end>.bin", the file
// being written "NNNNNNNN_<server log>_<start>.parcial": NNNNNNNN counts up and is never used twice,
// so that nothing archived is overwritten, even when the server's logs start again under the same
// names; start and end are the positions in the server's log that the file's events cover.
struct ArchivedLog {
    std::uint32_t sequence = 0;
    QString serverFile;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;  // nullopt: the file being written
    QString path;
};
std::optional<ArchivedLog> parseArchivedName(const QString& name);
QString archivedName(std::uint32_t sequence, const QString& serverFile, std::uint64_t start,
                     std::optional<std::uint64_t> end);

// The archive's files, by sequence.
QList<ArchivedLog> archivedLogs(const QString& folder);

// What reading one archived file finds: the file's valid head, then events as long as each is
// whole and its checksum matches.
struct FileScan {
    bool validHead = false;                 // the magic number and a format description event
    std::uint32_t serverId = 0;             // the format description's
    std::uint64_t headSize = 0;             // bytes of the magic number and the format description
    std::uint64_t wholeSize = 0;            // bytes up to the end of its last whole transaction
    std::uint64_t endPosition = 0;          // the server's position after that transaction (start when none)
    std::uint32_t lastEventTime = 0;        // that transaction's last event's, 0 when none
    std::optional<RotateTarget> rotatedTo;  // the last whole event was the server's Rotate
    std::optional<std::uint64_t> foundOffset;  // where the event at `find` starts in the file
    QString lastGtid;      // the last whole transaction's GTID ("domain-server-sequence"), when it had one
    bool damaged = false;  // an event failed its checksum, or the file ends within one
};
// Scans the file that starts at the server's position start; find: a server position to look up
// (an event that starts there, just after a whole transaction, or start itself).
FileScan scanArchivedFile(const QString& path, std::uint64_t start, std::optional<std::uint64_t> find = {});

// Where the archive ends: the server's log and position from which following goes on.
struct ArchiveEnd {
    QString file;
    std::uint64_t position = 0;
    std::uint32_t lastEventTime = 0;
};

// The one writer of the archive. Events go into the file being written; a file holds whole
// transactions when it is closed, and a crash leaves at most a partial transaction at the end of
// the file being written, which recover() cuts off.
class ArchiveWriter {
public:
    explicit ArchiveWriter(QString folder);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Closes what a stopped or killed follower left being written (cut to its last whole
    // transaction) and says where the archive ends; nullopt when it holds nothing. Throws Failure.
    std::optional<ArchiveEnd> recover();

    // Starts a new file for the server's log serverFile from position start with the log's format
    // description event. Throws Failure.
    void open(const QString& serverFile, std::uint64_t start, const char* formatDescription,
              std::size_t size);
    bool isOpen() const { return fd_.valid(); }
    // Appends one event; boundary: a transaction ends with it. nextPosition: the server's position
    // after it (0 for an event that has none). Throws Failure.
    void append(const char* event, std::size_t size, bool boundary, std::uint32_t nextPosition);
    // Flushes what is written to the disk. Throws Failure.
    void sync();
    // Cuts the file to its last whole transaction, flushes it and gives it its closed name; a file
    // with no transaction is removed. Throws Failure.
    void close();

    std::uint64_t bytes() const { return size_; }
    bool betweenTransactions() const { return size_ == wholeSize_; }

private:
    QString folder_;
    std::uint32_t nextSequence_ = 1;
    UniqueFd fd_;
    QString path_;
    std::uint32_t sequence_ = 0;
    QString serverFile_;
    std::uint64_t start_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t wholeSize_ = 0;
    std::uint64_t headSize_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t wholePosition_ = 0;
};

// The follower's state file, "estado.json" in the archive folder: what --status and --info show.
struct FollowerState {
    QString file;  // the server's log and position after the last archived transaction
    std::uint64_t position = 0;
    QDateTime lastEvent;           // that transaction's moment (UTC); invalid when none
    std::int64_t lagSeconds = -1;  // behind the server, -1 when unknown
    QString lastError;
    QDateTime updated;  // when the follower wrote it (UTC)
};
void writeFollowerState(const QString& folder, const FollowerState& state);
// nullopt when missing or unreadable.
std::optional<FollowerState> readFollowerState(const QString& folder);

// The archived files that end before coordinates (the oldest kept backup's), which pruning removes:
// every file before the newest one that holds the position; none when no file holds it.
QList<ArchivedLog> logsBefore(const QList<ArchivedLog>& logs, const QString& file, std::uint64_t position);

// A chain of archived files that replays the server's log from a position on, without a gap.
struct ArchivedRange {
    QStringList files;              // in order
    std::uint64_t firstOffset = 0;  // where the first file's events from the position start
    std::optional<std::uint64_t>
        lastStop;      // where the last file's whole transactions end, when it is being written
    ArchiveEnd end;    // the server's log and position after the last transaction
    QString lastGtid;  // that transaction's GTID, when it had one
    std::uint32_t serverId = 0;
};
// The chain from the server's log `file` at `position`; nullopt when no archived file holds it.
std::optional<ArchivedRange> archivedRangeFrom(const QString& folder, const QString& file,
                                               std::uint64_t position);

}  // namespace tervalo::binlog
