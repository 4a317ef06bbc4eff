/*
 * Keeps an archive of a server's binary logs as numbered files, each holding the magic, the log's
 * format description and whole events copied from one stretch of one server log. ArchiveWriter
 * writes a ".parcial" file, appends events and marks transaction boundaries; closing cuts the file
 * back to its last whole transaction and renames it to a name carrying its end position. After a
 * crash, recover() does the same for every open file and tells where following should resume.
 * scanArchivedFile walks a file's events, checking checksums, and archivedRangeFrom chains the
 * files that continue one another from a position. The follower's state lives in a JSON file, and
 * crashPoint lets tests kill the process at named steps.
 */
#include "binlog/binlog_archive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QRegularExpression>

#include "dump/archive_manifest.h"
#include "platform/failure.h"
#include "platform/json_fields.h"
#include "platform/private_files.h"
#include "platform/temporary_file.h"

namespace tervalo::binlog {

namespace {

// Bytes of each event kept in the peek buffer; a format description or rotate event larger than
// this is not read for its contents.
constexpr std::size_t kPeek = 4096;
// Events are read and checksummed in pieces of this size, so memory stays flat whatever an event's
// size.
constexpr std::size_t kChunk = std::size_t{64} * 1024;
// The CRC-32 that ends each event when the format description announces checksums.
constexpr std::size_t kChecksumSize = 4;
const QString kStateFile = QStringLiteral("estado.json");
// A state file larger than this is refused before it is parsed.
constexpr qsizetype kMaxStateBytes = qsizetype{16} * 1024;
// A text of the state file: an error is one line, cut.
constexpr qsizetype kMaxLineBytes = 2000;
// Moments are written in UTC with this format and read back with it, then marked UTC.
const QString kMomentFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");

QString failedWrite(const QString& path, int error) {
    return QStringLiteral("Não foi possível gravar ") + path + QStringLiteral(": ") + systemErrorText(error);
}

// "mariadb-bin.000012" -> ("mariadb-bin", 12); nullopt without a numbered extension.
std::optional<std::pair<QString, std::uint64_t>> splitLogName(const QString& name) {
    // The last dot splits the name, so "a.b.000012" gives ("a.b", 12); no dot, or a dot in first
    // place, gives nullopt, as does a suffix that is not a number.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return std::nullopt;
    bool ok = false;
    const std::uint64_t number = name.mid(dot + 1).toULongLong(&ok);
    if (!ok) return std::nullopt;
    return std::pair{name.left(dot), number};
}

// Whether next goes on where previous ends: the same log from its end, or the start of the log
// that follows it.
bool continues(const ArchivedLog& previous, const ArchivedLog& next) {
    // A file still open (no end) cannot be followed by another.
    if (!previous.end) return false;
    // The same server log: next must start exactly where previous ends, e.g. end 1200 and start
    // 1200.
    if (next.serverFile == previous.serverFile) return next.start == *previous.end;
    const auto a = splitLogName(previous.serverFile);
    const auto b = splitLogName(next.serverFile);
    // The next server log: same base, number one higher, and next starting at 4, e.g.
    // "mariadb-bin.000012" then "mariadb-bin.000013" from 4.
    return a && b && a->first == b->first && b->second == a->second + 1 && next.start == 4;
}

// The newest file that holds position of the server's log file: it starts at or before it, and
// ends after it (or is still being written).
const ArchivedLog* holding(const QList<ArchivedLog>& logs, const QString& file, std::uint64_t position) {
    // The loop keeps the last match, and archivedLogs sorts by sequence, so the newest file wins:
    // for position 500, [4,1000) with sequence 1 and an open file from 4 with sequence 2 give
    // sequence 2.
    const ArchivedLog* found = nullptr;
    for (const ArchivedLog& log : logs)
        if (log.serverFile == file && log.start <= position && (!log.end || position < *log.end))
            found = &log;
    return found;
}

}  // namespace

// Test hook: TERVALO_BINLOG_TESTE_PARADA holds "point:count", and the process kills itself with
// SIGKILL on the count-th passage through that point. The variable is read once; passages count
// only at the named point, and a count that is not a number reads as 0, which kills on the first
// passage.
void crashPoint(const char* point) {
    static const QByteArray wanted = qgetenv("TERVALO_BINLOG_TESTE_PARADA");
    static int passages = 0;
    if (wanted.isEmpty()) return;
    const qsizetype colon = wanted.lastIndexOf(':');
    if (colon < 0 || wanted.left(colon) != point) return;
    if (++passages >= wanted.mid(colon + 1).toInt()) ::raise(SIGKILL);
}

// programFolder must end with a separator: it is joined by concatenation.
QString archiveFolder(const QString& programFolder) {
    return programFolder + QStringLiteral("backup/binlog/");
}

std::optional<ArchivedLog> parseArchivedName(const QString& name) {
    // Eight-digit sequence, server file name, start, then "_end.bin" for a closed file or
    // ".parcial" for one still being written.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{8})_([A-Za-z0-9._-]+)_([0-9]{1,20})(?:_([0-9]{1,20})\\.bin|\\.parcial)$"));
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch()) return std::nullopt;
    ArchivedLog log;
    bool ok = false;
    log.sequence = m.captured(1).toUInt(&ok);
    if (!ok || log.sequence == 0) return std::nullopt;
    log.serverFile = m.captured(2);
    if (!validBinlogFileName(log.serverFile)) return std::nullopt;
    log.start = m.captured(3).toULongLong(&ok);
    // A start below 4 is refused.
    if (!ok || log.start < 4) return std::nullopt;
    if (m.capturedLength(4) > 0) {
        log.end = m.captured(4).toULongLong(&ok);
        // A closed file must end past its start.
        if (!ok || *log.end <= log.start) return std::nullopt;
    }
    return log;
}

// Gives the names parseArchivedName reads, e.g. (12, "mariadb-bin.000003", 4, 1500) gives
// "00000012_mariadb-bin.000003_4_1500.bin", and with no end
// "00000012_mariadb-bin.000003_4.parcial".
QString archivedName(std::uint32_t sequence, const QString& serverFile, std::uint64_t start,
                     std::optional<std::uint64_t> end) {
    QString name =
        QStringLiteral("%1_%2_%3").arg(sequence, 8, 10, QLatin1Char('0')).arg(serverFile).arg(start);
    return end ? name + QStringLiteral("_%1.bin").arg(*end) : name + QStringLiteral(".parcial");
}

QList<ArchivedLog> archivedLogs(const QString& folder) {
    QList<ArchivedLog> logs;
    const QDir dir(folder);
    // Hidden and system files are listed too; names not of the archive's form are skipped.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        std::optional<ArchivedLog> log = parseArchivedName(name);
        if (!log) continue;
        log->path = dir.filePath(name);
        logs << *log;
    }
    // Sorted by sequence, so callers take last() as the newest file.
    std::sort(logs.begin(), logs.end(),
              [](const ArchivedLog& a, const ArchivedLog& b) { return a.sequence < b.sequence; });
    return logs;
}

namespace {

// Reads a file's events one after the other, each whole and checked against its checksum.
class EventReader {
public:
    explicit EventReader(const QString& path) : fd_(openForReading(path)) {
        // A file whose size cannot be read is treated as unopened: hasMagic then fails.
        if (fd_.valid() && !fileSize(fd_.get(), fileBytes_)) fd_.reset();
    }
    // The magic number at the start.
    bool hasMagic() const {
        std::array<char, kMagicSize> magic{};
        return fd_.valid() && readAt(fd_.get(), magic.data(), magic.size(), 0) == ssize_t(magic.size()) &&
               std::memcmp(magic.data(), kMagic, kMagicSize) == 0;
    }
    bool atEnd(std::uint64_t offset) const { return offset >= fileBytes_; }
    // The event at offset: its header, with its first bytes in peek() (peeked() of them); nullopt
    // when it is cut short, cannot be read or (with checksums) fails its checksum.
    std::optional<EventHeader> read(std::uint64_t offset, bool checksums) {
        std::array<char, kHeaderSize> head{};
        if (readAt(fd_.get(), head.data(), head.size(), offset) != ssize_t(head.size())) return std::nullopt;
        const std::optional<EventHeader> header = readHeader(head.data(), head.size());
        // An event running past the file's end is a tail cut short, as a crash mid-append leaves.
        if (!header || offset + header->size > fileBytes_) return std::nullopt;
        const std::size_t size = header->size;
        peeked_ = std::min(size, kPeek);
        // The checksum covers the event but its last 4 bytes; an event shorter than 4 bytes covers
        // nothing.
        const std::size_t covered = size >= kChecksumSize ? size - kChecksumSize : 0;
        uLong crc = crc32(0L, nullptr, 0);
        // For a 100000-byte event: pieces of 65536 and 34464 bytes, the first 4096 copied to the
        // peek, and the CRC fed 99996 bytes.
        for (std::size_t done = 0; done < size;) {
            const std::size_t n = std::min(kChunk, size - done);
            if (readAt(fd_.get(), chunk_.data(), n, offset + done) != ssize_t(n)) return std::nullopt;
            if (done < peeked_) std::memcpy(peek_.data() + done, chunk_.data(), std::min(n, peeked_ - done));
            if (done < covered)
                crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk_.data()),
                            uInt(std::min(n, covered - done)));
            done += n;
        }
        if (checksums) {
            std::array<char, kChecksumSize> stored{};
            if (readAt(fd_.get(), stored.data(), stored.size(), offset + covered) != ssize_t(stored.size()) ||
                littleEndian32(stored.data()) != std::uint32_t(crc))
                return std::nullopt;
        }
        return header;
    }
    const char* peek() const { return peek_.data(); }
    std::size_t peeked() const { return peeked_; }

private:
    UniqueFd fd_;
    std::uint64_t fileBytes_ = 0;
    std::vector<char> peek_ = std::vector<char>(kPeek);
    std::vector<char> chunk_ = std::vector<char>(kChunk);
    std::size_t peeked_ = 0;
};

// "domain-server-sequence" of a GTID event.
QString gtidOf(const EventHeader& header, const char* event) {
    const char* body = event + kHeaderSize;
    const std::uint64_t sequence = littleEndian64(body);
    return QStringLiteral("%1-%2-%3").arg(littleEndian32(body + 8)).arg(header.serverId).arg(sequence);
}

}  // namespace

// Stops at the first event cut short or failing its checksum and marks the scan damaged; sizes,
// end position, time, GTID and rotation stay those of the last whole transaction, and wholeSize
// equals headSize when none ended.
FileScan scanArchivedFile(const QString& path, std::uint64_t start, std::optional<std::uint64_t> find) {
    FileScan scan;
    EventReader reader(path);
    if (!reader.hasMagic()) return scan;
    // The head: the log's format description, which says whether events end with a checksum.
    std::optional<EventHeader> header = reader.read(kMagicSize, false);
    if (!header || header->type != kFormatDescriptionEvent || header->size > kPeek) return scan;
    scan.validHead = true;
    scan.serverId = header->serverId;
    const bool checksums = formatHasChecksums(reader.peek(), header->size);
    TransactionTracker tracker;
    tracker.setChecksums(checksums);
    std::uint64_t offset = kMagicSize + header->size;
    scan.headSize = offset;
    scan.wholeSize = offset;
    std::uint64_t position = start;
    // A file that starts where the server's log starts holds the log's own description.
    if (start == kMagicSize && header->nextPosition != 0) position = header->nextPosition;
    scan.endPosition = position;
    // A position equal to the start, or to the position just after the head, is found at the first
    // event past the head.
    if (find && (*find == start || *find == position)) scan.foundOffset = offset;
    QString gtid;  // of the transaction being read
    while (!reader.atEnd(offset)) {
        header = reader.read(offset, checksums);
        if (!header) {
            scan.damaged = true;
            break;
        }
        // Only at a transaction boundary are the whole size, end position, time and GTID taken, so
        // a transaction cut short is never counted.
        const bool boundary = tracker.feed(reader.peek(), reader.peeked(), header->size);
        if (header->type == kGtidEvent && reader.peeked() >= kHeaderSize + 12)
            gtid = gtidOf(*header, reader.peek());
        // An event whose next position is 0 leaves the position where it was.
        if (header->nextPosition != 0) position = header->nextPosition;
        offset += header->size;
        if (!boundary) continue;
        scan.wholeSize = offset;
        scan.endPosition = position;
        scan.lastEventTime = header->timestamp;
        if (!gtid.isEmpty()) scan.lastGtid = gtid;
        gtid.clear();
        // Reset at every boundary, so rotatedTo holds only when the last whole transaction is a
        // rotate event; artificial rotates are ignored.
        scan.rotatedTo.reset();
        if (header->type == kRotateEvent && (header->flags & kArtificialFlag) == 0 && header->size <= kPeek)
            scan.rotatedTo = rotateTarget(reader.peek(), header->size, checksums);
        // Only a boundary matches, and the first match is kept, so the found offset is where a
        // transaction starts.
        if (find && position == *find && !scan.foundOffset) scan.foundOffset = offset;
    }
    return scan;
}

ArchiveWriter::ArchiveWriter(QString folder) : folder_(std::move(folder)) {}

// Exceptions are swallowed: a destructor must not throw.
ArchiveWriter::~ArchiveWriter() {
    try {
        close();
    } catch (const std::exception&) {
        // The next start cuts the file to its last whole transaction all the same.
    }
}

// Returns the server file and position where the archive ends (or the rotate's target), with the
// last event's time; nullopt when no file with a whole transaction is left.
std::optional<ArchiveEnd> ArchiveWriter::recover() {
    makePrivateFolder(folder_);
    // A state file that a killed follower left half made.
    for (const QString& name : QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (leftoverFor(name, TemporaryName::Hidden) == kStateFile) removeFile(folder_ + name);
    QList<ArchivedLog> logs = archivedLogs(folder_);
    // The next sequence follows the highest on disk, counting files removed below, so a sequence
    // is not reused.
    if (!logs.isEmpty()) nextSequence_ = logs.last().sequence + 1;
    // The scan of the file just recovered, which is most often the last one: read once.
    std::optional<std::pair<QString, FileScan>> recovered;
    for (ArchivedLog& log : logs) {
        if (log.end) continue;
        FileScan scan = scanArchivedFile(log.path, log.start);
        // No whole transaction in it: the file is removed.
        if (!scan.validHead || scan.wholeSize == scan.headSize) {
            // Nothing whole in it: the events are read again from where it started.
            removeFile(log.path);
            log.path.clear();
            continue;
        }
        const QByteArray local = QFile::encodeName(log.path);
        const int fd = ::open(local.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        // Data is cut and synced before the rename, so a closed name never holds an unsynced or
        // partial tail.
        if (fd < 0 || ::ftruncate(fd, off_t(scan.wholeSize)) != 0 || ::fdatasync(fd) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            throw Failure(failedWrite(log.path, error));
        }
        ::close(fd);
        crashPoint("recuperacao");
        const QString closed =
            folder_ + archivedName(log.sequence, log.serverFile, log.start, scan.endPosition);
        // An existing file with the closed name is not overwritten; it fails with EEXIST.
        if (!renameNoReplace(log.path, closed)) throw Failure(failedWrite(closed, EEXIST));
        syncFolderOf(closed);
        log.path = closed;
        log.end = scan.endPosition;
        recovered.emplace(closed, std::move(scan));
    }
    // Drops the entries whose file was removed above.
    logs.removeIf([](const ArchivedLog& log) { return log.path.isEmpty(); });
    if (logs.isEmpty()) return std::nullopt;
    const ArchivedLog& last = logs.last();
    // Reuses the scan of the last file when recovery just made it.
    const FileScan scan = recovered && recovered->first == last.path
                              ? recovered->second
                              : scanArchivedFile(last.path, last.start);
    ArchiveEnd end{last.serverFile, last.end.value_or(scan.endPosition), scan.lastEventTime};
    // The last transaction was a rotation: following resumes at its target log and position.
    if (scan.rotatedTo) {
        end.file = scan.rotatedTo->file;
        end.position = scan.rotatedTo->position;
    }
    return end;
}

// Closes any current file first, so a writer has at most one open file; the new name is created
// exclusively with mode 0600, so a leftover of that name makes it fail.
void ArchiveWriter::open(const QString& serverFile, std::uint64_t start, const char* formatDescription,
                         std::size_t size) {
    close();
    const std::uint32_t sequence = nextSequence_++;
    const QString path = folder_ + archivedName(sequence, serverFile, start, std::nullopt);
    const QByteArray local = QFile::encodeName(path);
    UniqueFd fd(::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const int error = errno;
        throw Failure(QStringLiteral("Não foi possível criar ") + path + QStringLiteral(": ") +
                      systemErrorText(error));
    }
    crashPoint("abertura");
    // On a failed write the new file is removed, so no file without its head remains; its sequence
    // stays used.
    if (!writeAll(fd.get(), kMagic, kMagicSize) || !writeAll(fd.get(), formatDescription, size)) {
        const int error = errno;
        ::unlink(local.constData());
        throw Failure(failedWrite(path, error));
    }
    const std::optional<EventHeader> head = readHeader(formatDescription, size);
    fd_ = std::move(fd);
    path_ = path;
    sequence_ = sequence;
    serverFile_ = serverFile;
    start_ = start;
    size_ = kMagicSize + size;
    headSize_ = size_;
    wholeSize_ = size_;
    // The same rule as in scanArchivedFile, so writer and scan agree on positions.
    position_ = start == kMagicSize && head && head->nextPosition != 0 ? head->nextPosition : start;
    wholePosition_ = position_;
}

// boundary marks the event that ends a transaction; only then do the whole size and position move,
// which close cuts the file back to.
void ArchiveWriter::append(const char* event, std::size_t size, bool boundary, std::uint32_t nextPosition) {
    // Only events of 2 bytes or more are split, so both halves hold data.
    if (size > 1) {
        // The crash tests stop here with half an event written.
        static const bool halfway = qgetenv("TERVALO_BINLOG_TESTE_PARADA").startsWith("evento:");
        if (halfway) {
            if (!writeAll(fd_.get(), event, size / 2)) throw Failure(failedWrite(path_, errno));
            crashPoint("evento");
            if (!writeAll(fd_.get(), event + size / 2, size - size / 2))
                throw Failure(failedWrite(path_, errno));
        } else if (!writeAll(fd_.get(), event, size)) {
            throw Failure(failedWrite(path_, errno));
        }
    } else if (!writeAll(fd_.get(), event, size)) {
        throw Failure(failedWrite(path_, errno));
    }
    if (!boundary) crashPoint("transacao");
    size_ += size;
    if (nextPosition != 0) position_ = nextPosition;
    if (boundary) {
        wholeSize_ = size_;
        wholePosition_ = position_;
    }
}

void ArchiveWriter::sync() {
    crashPoint("sincronia");
    // With no open file this does nothing.
    if (fd_.valid() && ::fdatasync(fd_.get()) != 0) throw Failure(failedWrite(path_, errno));
}

void ArchiveWriter::close() {
    if (!fd_.valid()) return;
    const QString path = path_;
    // No whole transaction: the file is removed, not renamed.
    if (wholeSize_ == headSize_) {
        fd_.reset();
        removeFile(path);
        return;
    }
    if ((size_ != wholeSize_ && ::ftruncate(fd_.get(), off_t(wholeSize_)) != 0) ||
        ::fdatasync(fd_.get()) != 0) {
        const int error = errno;
        fd_.reset();
        throw Failure(failedWrite(path, error));
    }
    const int closeError = fd_.close();
    // A failed close is a failed write: data may not have reached the disk.
    if (closeError != 0) throw Failure(failedWrite(path, closeError));
    crashPoint("fechamento");
    const QString closed = folder_ + archivedName(sequence_, serverFile_, start_, wholePosition_);
    if (!renameNoReplace(path, closed)) throw Failure(failedWrite(closed, EEXIST));
    crashPoint("renomeado");
    // Syncs the folder so the rename survives a power cut.
    syncFolderOf(closed);
    // fd_ is closed by now, so a second close returns at once.
    size_ = 0;
}

// Texts are cut to one line of kMaxLineBytes and an invalid moment is written as an empty text;
// the JSON goes to a hidden temporary file and is committed over the old one, so a reader finds
// either whole file.
void writeFollowerState(const QString& folder, const FollowerState& state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    const auto text = [&w](const char* key, const QString& value) {
        const QByteArray utf8 = json_fields::oneLine(value, kMaxLineBytes);
        w.Key(key);
        w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
    };
    const auto moment = [](const QDateTime& m) {
        return m.isValid() ? m.toUTC().toString(kMomentFormat) : QString();
    };
    w.StartObject();
    w.Key("format");
    w.Int(1);
    text("file", state.file);
    w.Key("position");
    w.Uint64(state.position);
    text("last_event", moment(state.lastEvent));
    w.Key("lag_seconds");
    w.Int64(state.lagSeconds);
    text("last_error", state.lastError);
    text("updated", moment(state.updated));
    w.EndObject();
    TemporaryFile file(folder + kStateFile, TemporaryName::Hidden, 0600);
    if (!writeAll(file.fd(), buffer.GetString(), buffer.GetSize()))
        throw Failure(failedWrite(file.finalPath(), errno));
    crashPoint("estado");
    file.commit(OnCommit::Replace);
}

// A missing or unreadable file, one too large, a parse error or any field missing or of the wrong
// kind gives nullopt; an empty moment reads as an invalid QDateTime.
std::optional<FollowerState> readFollowerState(const QString& folder) {
    const UniqueFd fd = openForReading(folder + kStateFile);
    QByteArray json;
    if (!fd.valid() || !readAll(fd.get(), json) || json.size() > kMaxStateBytes) return std::nullopt;
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.constData(), std::size_t(json.size()));
    if (doc.HasParseError() || !json_fields::uniqueObject(doc)) return std::nullopt;
    FollowerState state;
    QString lastEvent;
    QString updated;
    const json_fields::Value* lag = json_fields::member(doc, "lag_seconds");
    if (!json_fields::readText(doc, "file", state.file, 255) ||
        !json_fields::readUint64(doc, "position", state.position) ||
        !json_fields::readText(doc, "last_event", lastEvent, 32) ||
        !json_fields::readText(doc, "last_error", state.lastError, kMaxLineBytes) ||
        !json_fields::readText(doc, "updated", updated, 32) || lag == nullptr || !lag->IsInt64())
        return std::nullopt;
    state.lagSeconds = lag->GetInt64();
    const auto moment = [](const QString& text) {
        QDateTime m = QDateTime::fromString(text, kMomentFormat);
        m.setTimeSpec(Qt::UTC);
        return m;
    };
    state.lastEvent = moment(lastEvent);
    state.updated = moment(updated);
    return state;
}

// The closed files older than the newest one holding the position; none when no file holds it.
QList<ArchivedLog> logsBefore(const QList<ArchivedLog>& logs, const QString& file, std::uint64_t position) {
    const ArchivedLog* keep = holding(logs, file, position);
    QList<ArchivedLog> before;
    if (keep == nullptr) return before;
    for (const ArchivedLog& log : logs)
        if (log.sequence < keep->sequence && log.end) before << log;
    return before;
}

// Starts at the newest file holding the position and needs the position to be a transaction's
// start there, else nullopt; then adds files in sequence order while each continues the previous
// one, stopping at the first gap.
std::optional<ArchivedRange> archivedRangeFrom(const QString& folder, const QString& file,
                                               std::uint64_t position) {
    const QList<ArchivedLog> logs = archivedLogs(folder);
    const ArchivedLog* first = holding(logs, file, position);
    if (first == nullptr) return std::nullopt;
    const FileScan head = scanArchivedFile(first->path, first->start, position);
    if (!head.validHead || !head.foundOffset) return std::nullopt;
    ArchivedRange range;
    range.serverId = head.serverId;
    range.firstOffset = *head.foundOffset;
    range.files << first->path;
    const ArchivedLog* last = first;
    for (const ArchivedLog& log : logs) {
        if (log.sequence <= last->sequence) continue;
        if (!continues(*last, log)) break;
        range.files << log.path;
        last = &log;
    }
    // Reuses the head scan when the range is a single file.
    const FileScan tail = last == first ? head : scanArchivedFile(last->path, last->start);
    // The last file is still open: readers stop at its last whole transaction, since bytes past it
    // may be a transaction cut short.
    if (!last->end) range.lastStop = tail.wholeSize;
    range.end = {last->serverFile, last->end.value_or(tail.endPosition), tail.lastEventTime};
    range.lastGtid = tail.lastGtid;
    return range;
}

}  // namespace tervalo::binlog
