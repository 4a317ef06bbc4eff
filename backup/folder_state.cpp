/*
 * Keeps backup/estado.json. It serializes a FolderState to compact JSON with rapidjson and parses
 * it back strictly, rejecting the whole file on any bad member. Reading takes no lock and turns
 * every problem into the empty state. Updating opens or makes the folder and takes a flock on
 * estado.lock. Under that lock it reads the current state, applies the caller's change, writes the
 * new JSON into a hidden temporary file and commits it over estado.json. Each write* has a read*
 * that expects the same keys and formats.
 */
#include "backup/folder_state.h"

#include <cerrno>

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/json_fields.h"
#include "platform/open_folder.h"
#include "platform/temporary_file.h"

namespace tervalo {

const QString kFolderStateFile = QStringLiteral("estado.json");
const QString kFolderStateLockFile = QStringLiteral("estado.lock");

namespace {

// parseFolderState refuses any other value, so a file of another format reads as nothing known and
// is replaced at the next update.
constexpr int kStateFormat = 1;
const QString kMomentFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");
// An archive's name is one entry of a folder; a reason or failure is one run-log line, cut.
constexpr qsizetype kMaxNameBytes = 255;
constexpr qsizetype kMaxLineBytes = 2000;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using json_fields::member;
using json_fields::oneLine;
using json_fields::readBool;
using json_fields::readText;
using json_fields::readUint64;
using json_fields::uniqueObject;
using json_fields::Value;

// The text goes through oneLine with the given byte cap; the length is passed explicitly, so
// rapidjson takes exactly those bytes.
void writeText(Writer& w, const char* key, const QString& text, qsizetype maxBytes) {
    const QByteArray utf8 = oneLine(text, maxBytes);
    w.Key(key);
    w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
}

QString momentText(const QDateTime& moment) {
    return moment.toUTC().toString(kMomentFormat);
}

void writeMoment(Writer& w, const char* key, const QDateTime& moment) {
    // An invalid moment is written as "", which readMoment reads back as an invalid QDateTime, so
    // an unknown moment survives the round trip.
    writeText(w, key, moment.isValid() ? momentText(moment) : QString(), 32);
}

void writeRun(Writer& w, const char* key, const BackupRecord& run) {
    w.Key(key);
    w.StartObject();
    writeMoment(w, "started", run.started);
    writeMoment(w, "ended", run.ended);
    w.Key("written");
    w.Bool(run.written);
    writeText(w, "archive", run.archiveName, kMaxNameBytes);
    // Size and rows are left out when unknown rather than written as 0; readOptionalUint64 maps a
    // missing key back to nullopt.
    if (run.archiveSize) {
        w.Key("size");
        w.Uint64(*run.archiveSize);
    }
    if (run.rows) {
        w.Key("rows");
        w.Uint64(*run.rows);
    }
    w.Key("duration_ms");
    w.Uint64(run.durationMs);
    writeText(w, "first_failure", run.firstFailure, kMaxLineBytes);
    w.EndObject();
}

void writeDrill(Writer& w, const char* key, const DrillRecord& drill) {
    w.Key(key);
    w.StartObject();
    writeMoment(w, "moment", drill.moment);
    w.Key("passed");
    w.Bool(drill.passed);
    writeText(w, "archive", drill.archiveName, kMaxNameBytes);
    w.Key("restore_ms");
    w.Uint64(drill.restoreMs);
    writeText(w, "reason", drill.reason, kMaxLineBytes);
    w.EndObject();
}

// A moment as momentText writes it; the empty text is the unknown moment.
bool readMoment(const Value& object, const char* name, QDateTime& out) {
    QString text;
    if (!readText(object, name, text, 32)) return false;
    if (text.isEmpty()) {
        out = QDateTime();
        return true;
    }
    // The text is taken as UTC, as momentText wrote it. Formatting it again must give the same
    // text, so only the exact written form is accepted.
    out = QDateTime::fromString(text, kMomentFormat);
    out.setTimeSpec(Qt::UTC);
    return out.isValid() && momentText(out) == text;
}

bool readOptionalUint64(const Value& object, const char* name, std::optional<std::uint64_t>& out) {
    // A missing key is no error: out keeps what it held, nullopt in a fresh record. A present key
    // of the wrong kind fails.
    if (member(object, name) == nullptr) return true;
    std::uint64_t value = 0;
    if (!readUint64(object, name, value)) return false;
    out = value;
    return true;
}

bool readRun(const Value& doc, const char* name, std::optional<BackupRecord>& out) {
    const Value* v = member(doc, name);
    // A missing record is allowed and leaves out unset. A present one needs every key except size
    // and rows, and out changes only once all of them have been read.
    if (v == nullptr) return true;
    BackupRecord run;
    if (!uniqueObject(*v) || !readMoment(*v, "started", run.started) || !readMoment(*v, "ended", run.ended) ||
        !readBool(*v, "written", run.written) || !readText(*v, "archive", run.archiveName, kMaxNameBytes) ||
        !readOptionalUint64(*v, "size", run.archiveSize) || !readOptionalUint64(*v, "rows", run.rows) ||
        !readUint64(*v, "duration_ms", run.durationMs) ||
        !readText(*v, "first_failure", run.firstFailure, kMaxLineBytes))
        return false;
    out = run;
    return true;
}

bool readDrill(const Value& doc, const char* name, std::optional<DrillRecord>& out) {
    const Value* v = member(doc, name);
    if (v == nullptr) return true;
    DrillRecord drill;
    if (!uniqueObject(*v) || !readMoment(*v, "moment", drill.moment) ||
        !readBool(*v, "passed", drill.passed) || !readText(*v, "archive", drill.archiveName, kMaxNameBytes) ||
        !readUint64(*v, "restore_ms", drill.restoreMs) ||
        !readText(*v, "reason", drill.reason, kMaxLineBytes))
        return false;
    out = drill;
    return true;
}

bool readAlert(const Value& doc, std::optional<AlertEpisode>& out) {
    const Value* v = member(doc, "no_backup_alert");
    if (v == nullptr) return true;
    AlertEpisode alert;
    if (!uniqueObject(*v) || !readText(*v, "newest_archive", alert.newestArchive, kMaxNameBytes) ||
        !readMoment(*v, "filed", alert.filed))
        return false;
    out = alert;
    return true;
}

// Holds the state's own lock: flock on backup/estado.lock, released when the descriptor closes.
UniqueFd lockState(const OpenFolder& folder) {
    const QByteArray name = QFile::encodeName(kFolderStateLockFile);
    // O_NOFOLLOW keeps a link at the lock's name from being opened; O_CREAT makes the file on
    // first use, with mode 0600.
    UniqueFd fd(::openat(folder.fd(), name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        throw Failure(QStringLiteral("Não foi possível travar ") + folder.path() + u'/' +
                      kFolderStateLockFile + QStringLiteral(": ") + systemErrorText(error));
    }
    handOverToFolderOwner(fd.get(), folder.owner());
    int result = 0;
    // flock waits until any other update releases the lock; a signal that interrupts the wait
    // (EINTR) just restarts it.
    do {
        result = ::flock(fd.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        throw Failure(QStringLiteral("Não foi possível travar ") + folder.path() + u'/' +
                      kFolderStateLockFile + QStringLiteral(": ") + systemErrorText(error));
    }
    return fd;
}

FolderState readFrom(const OpenFolder& folder) {
    const SmallFile file = folder.readSmallFile(kFolderStateFile, kMaxFolderState);
    // A missing or unreadable file, one whose owner the folder does not trust, or text that does
    // not parse all give the empty state, which the next update writes over.
    if (file.status != SmallFile::Status::Read || !folder.trusts(file.owner)) return {};
    return parseFolderState(file.bytes).value_or(FolderState{});
}

}  // namespace

QByteArray folderStateJson(const FolderState& state) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("format");
    w.Int(kStateFormat);
    writeMoment(w, "first_run", state.firstRun);
    if (state.lastRun) writeRun(w, "last_run", *state.lastRun);
    if (state.lastSuccess) writeRun(w, "last_success", *state.lastSuccess);
    if (state.lastDrill) writeDrill(w, "last_drill", *state.lastDrill);
    if (state.lastPassedDrill) writeDrill(w, "last_passed_drill", *state.lastPassedDrill);
    if (state.noBackupAlert) {
        w.Key("no_backup_alert");
        w.StartObject();
        writeText(w, "newest_archive", state.noBackupAlert->newestArchive, kMaxNameBytes);
        writeMoment(w, "filed", state.noBackupAlert->filed);
        w.EndObject();
    }
    w.EndObject();
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

std::optional<FolderState> parseFolderState(QByteArrayView json) {
    if (json.size() > kMaxFolderState) return std::nullopt;
    rapidjson::Document doc;
    // Nesting is kept off the call stack; the text must be one value, valid UTF-8.
    doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        json.data(), std::size_t(json.size()));
    if (doc.HasParseError() || !uniqueObject(doc)) return std::nullopt;
    const Value* format = member(doc, "format");
    // format must be an integer equal to kStateFormat; a missing format, 1.0 or "1" are all
    // rejected.
    if (format == nullptr || !format->IsInt() || format->GetInt() != kStateFormat) return std::nullopt;
    FolderState state;
    // One bad member rejects the whole file, never just that part; absent members stay unknown.
    if (!readMoment(doc, "first_run", state.firstRun) || !readRun(doc, "last_run", state.lastRun) ||
        !readRun(doc, "last_success", state.lastSuccess) || !readDrill(doc, "last_drill", state.lastDrill) ||
        !readDrill(doc, "last_passed_drill", state.lastPassedDrill) || !readAlert(doc, state.noBackupAlert))
        return std::nullopt;
    return state;
}

FolderState readFolderState(const QString& backupFolder) {
    // No lock is taken, and any exception from opening or reading becomes the empty state, so
    // callers never see a failure.
    try {
        const OpenFolder folder = OpenFolder::open(backupFolder);
        return folder.valid() ? readFrom(folder) : FolderState{};
    } catch (const std::exception&) {
        return {};
    }
}

void updateFolderState(const QString& backupFolder, const std::function<void(FolderState&)>& change) {
    const OpenFolder folder = OpenFolder::openOrCreate(backupFolder, OpenFolder::IfMissing::Make, {});
    // lock is declared before file, so it is destroyed after it. The read, the change and the
    // commit therefore all happen while the flock is held, and two concurrent updates cannot drop
    // each other's change.
    const UniqueFd lock = lockState(folder);
    FolderState state = readFrom(folder);
    change(state);
    const QByteArray json = folderStateJson(state);
    TemporaryFile file(folder, kFolderStateFile, TemporaryName::Hidden, 0600);
    handOverToFolderOwner(file.fd(), folder.owner());
    if (!writeAll(file.fd(), json)) {
        // errno is saved before the message is built, since building it may change errno.
        const int error = errno;
        throw Failure(QStringLiteral("Não foi possível gravar ") + file.finalPath() + QStringLiteral(": ") +
                      systemErrorText(error));
    }
    file.commit(OnCommit::Replace);
}

void recordRun(const QString& backupFolder, const BackupRecord& run) {
    updateFolderState(backupFolder, [&run](FolderState& state) {
        // firstRun only moves earlier: it takes run.started when unknown or when this run started
        // before it. With no valid start, an unknown firstRun stays unknown.
        if (!state.firstRun.isValid() || (run.started.isValid() && run.started < state.firstRun))
            state.firstRun = run.started;
        state.lastRun = run;
        // lastRun always takes the run; lastSuccess takes it only when it wrote its archive, so a
        // failed run leaves the last success in place.
        if (run.written) state.lastSuccess = run;
    });
}

void recordDrill(const QString& backupFolder, const DrillRecord& drill) {
    updateFolderState(backupFolder, [&drill](FolderState& state) {
        state.lastDrill = drill;
        // A failed drill likewise replaces lastDrill but keeps the last passed one.
        if (drill.passed) state.lastPassedDrill = drill;
    });
}

}  // namespace tervalo
