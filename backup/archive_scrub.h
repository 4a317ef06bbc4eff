#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QDate>
#include <QString>
#include <QStringList>

#include "platform/run_system.h"

namespace tervalo {

// The nightly re-reading of the archives a run keeps: an archive is read back once when it is
// written, and a damaged one would otherwise stay unseen until the day it is needed. Each archive
// has a night of a 31-night cycle, from the date in its name, so every kept archive comes up once
// in any 31 consecutive nights however the others come and go; a night that ran out of time leaves
// the rest of its share in a small file, read first the next night, and the nights that wrote no
// archive (a failed dump, the machine off) are made up the next night that does.

inline constexpr int kScrubCycleNights = 31;
// The scrub's time: at most this share of the night's archive step, in percent.
inline constexpr int kScrubBudgetPercent = 20;
// In backup/: the archives a night did not reach, one name a line, read first the next night.
inline constexpr char kScrubPendingFile[] = "releitura_pendente.txt";

struct KeptArchive {
    QString name;
    QDate date;  // the date its name gives
};

// The archives among `fileNames` that the scrub re-reads: this program's own for `companyName` and
// `customerCode` (the ones pruning has left), and the undo archives of tervalo-restore
// ("<database>_antes_da_restauracao_<yyyymmdd_hhmmss>.zip"), which nothing prunes and which are
// the way back from a restore; never `justWritten`, which its own run read back already.
std::vector<KeptArchive> scrubbedArchives(const QStringList& fileNames, const QString& companyName,
                                          std::int32_t customerCode, const QString& justWritten);

// Tonight's share in reading order: the `pending` names still among `archives` (in their order),
// then the archives whose night of the cycle is `tonight` or one of the nights after `lastRun`
// (the last night that wrote an archive; a night without one read nothing), oldest first, each
// name once. An invalid `lastRun`, or one not before tonight, means tonight alone.
QStringList tonightsShare(const std::vector<KeptArchive>& archives, const QStringList& pending,
                          const QDate& tonight, const QDate& lastRun = {});

// Reads the archive at `path` to the end of its entry: the CRC-32 and size its records give, and
// those of its manifest when its comment holds one (archives of earlier versions have none).
// Throws ArchiveDamaged for a damaged archive, Failure for one that cannot be read, and whatever
// `checkStop` throws, which is called between blocks.
void rereadArchive(const QString& path, const std::function<void()>& checkStop);

struct ScrubOutcome {
    int reread = 0;          // archives read to their end, good or damaged
    QStringList notReached;  // the share's archives left for a later night, in their order
};

// Re-reads the archives of `share` in `backupFolder` (ending in '/') in order, while less than
// `budgetMs` of `system`'s monotonic clock has passed since the start: the time is looked at before
// each archive, and an archive once begun is read to its end. A damaged or unreadable archive goes to
// `damaged` with why, and is never touched; one gone meanwhile is passed over. A stop signal
// (Interrupted, through system.checkStop) leaves at once.
ScrubOutcome scrubArchives(const QString& backupFolder, const QStringList& share, std::int64_t budgetMs,
                           RunSystem& system,
                           const std::function<void(const QString& name, const QString& why)>& damaged);

// The names in backupFolder's kScrubPendingFile; empty when it is missing or not a small regular
// text file (a damaged list only means starting over).
QStringList readScrubPending(const QString& backupFolder);

// Replaces kScrubPendingFile in backupFolder with `names` (written whole, then renamed into place), or
// removes it when there are none. Throws Failure.
void writeScrubPending(const QString& backupFolder, const QStringList& names);

}  // namespace tervalo
