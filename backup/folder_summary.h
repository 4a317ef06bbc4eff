#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QString>

#include "backup/folder_state.h"
#include "binlog/binlog_archive.h"
#include "config/configuration.h"
#include "dump/archive_manifest.h"

namespace tervalo {

// One of the folder's own archives, as the folder and its manifest say.
struct KeptArchive {
    QString name;
    QDate date;  // the date in its name
    std::uint64_t size = 0;
    QDateTime modified;                                      // the file's last change
    std::optional<ArchiveManifest> manifest = std::nullopt;  // none when missing or unreadable

    // When it was made: the manifest's end moment, else the file's last change.
    QDateTime moment() const;
};

// What the program folder shows of its backups, read without a lock, a run or the database.
struct FolderSummary {
    std::vector<KeptArchive> archives;  // the folder's own archives, newest first
    FolderState state;
    int outboxTickets = 0;      // tickets waiting in backup/chamados/
    int unreadableTickets = 0;  // files set aside in its ilegiveis/
    // The snapshot moment of the oldest kept archive with binary log coordinates: where a restore
    // to a moment can start. None when no archive has coordinates.
    std::optional<QDateTime> pitrStart = std::nullopt;
    // What tervalo-binlog last said of its archive of the binary log (backup/binlog/), when it runs.
    std::optional<binlog::FollowerState> follower = std::nullopt;
};

// Reads the folder of `configuration` (company, code). A backup/ that is missing shows nothing;
// one that cannot be listed throws Failure naming it.
FolderSummary summarizeFolder(const Configuration& configuration);

}  // namespace tervalo
