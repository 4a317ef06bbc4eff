#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace tervalo {

// One backup run as the folder's state remembers it. Moments are UTC, to the second.
struct BackupRecord {
    QDateTime started;
    QDateTime ended;
    bool written = false;                                     // the run wrote its archive
    QString archiveName;                                      // the archive it wrote, or would have written
    std::optional<std::uint64_t> archiveSize = std::nullopt;  // bytes; only when written
    std::optional<std::uint64_t> rows = std::nullopt;         // the manifest's total rows
    std::uint64_t durationMs = 0;
    QString firstFailure;  // the first run-log line that reported an error; empty when none

    bool operator==(const BackupRecord&) const = default;
};

// One restore drill (tervalo-restore --drill).
struct DrillRecord {
    QDateTime moment;  // when it ended
    bool passed = false;
    QString archiveName;
    std::uint64_t restoreMs = 0;  // how long the restore into its server took
    QString reason;               // why it failed, one line; empty when it passed

    bool operator==(const DrillRecord&) const = default;
};

// The "no backup" alert's episode: the newest archive (its name, or "none") for which the ticket
// was filed, and when. A later check with the same newest archive files nothing.
struct AlertEpisode {
    QString newestArchive;
    QDateTime filed;

    bool operator==(const AlertEpisode&) const = default;
};

// What the program folder's backup/ knows of its runs and drills (backup/estado.json). Every part
// may be unknown: a fresh folder, or a file that was missing or damaged, knows nothing.
struct FolderState {
    QDateTime firstRun;  // the first run attempt this state has seen; invalid when none
    std::optional<BackupRecord> lastRun = std::nullopt;
    std::optional<BackupRecord> lastSuccess = std::nullopt;
    std::optional<DrillRecord> lastDrill = std::nullopt;
    std::optional<DrillRecord> lastPassedDrill = std::nullopt;
    std::optional<AlertEpisode> noBackupAlert = std::nullopt;

    bool operator==(const FolderState&) const = default;
};

// The state file's name in backup/, and the lock file's beside it.
extern const QString kFolderStateFile;      // "estado.json"
extern const QString kFolderStateLockFile;  // "estado.lock"

// The largest state file read; anything longer is damaged.
inline constexpr qsizetype kMaxFolderState = qsizetype{64} * 1024;

// Compact JSON of the state.
QByteArray folderStateJson(const FolderState& state);

// The state that json describes; nullopt for anything else (not JSON, a member of the wrong type,
// a moment that is not one, a line with a control character, a duplicate member, too long). The
// file sits in a folder others may write to: nothing in it is trusted.
std::optional<FolderState> parseFolderState(QByteArrayView json);

// The state kept in `backupFolder`; a missing, unreadable or damaged file reads as nothing known.
// Never throws.
FolderState readFolderState(const QString& backupFolder);

// Under an exclusive lock of its own (flock on backup/estado.lock, never on backup/ itself, which
// the nightly run's lock holds), reads the state, lets `change` change it and writes it whole
// (0600, a temporary file renamed over the old one, handed over to the folder's owner when root
// writes it). backup/ is made when missing. A damaged file is replaced. Throws Failure when the
// state cannot be written; the folder then keeps the state it had.
void updateFolderState(const QString& backupFolder, const std::function<void(FolderState&)>& change);

// Records a finished backup run: the last run, the last successful one when it wrote its archive,
// and the first run when none was known.
void recordRun(const QString& backupFolder, const BackupRecord& run);

// Records a finished drill: the last drill, and the last passed one when it passed.
void recordDrill(const QString& backupFolder, const DrillRecord& drill);

}  // namespace tervalo
