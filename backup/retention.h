#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QDate>
#include <QString>
#include <QStringList>

namespace tervalo {

// Which earlier archives a run keeps ([BACKUP] MANTER_DIAS, MANTER_SEMANAS, MANTER_MESES); a rule
// below 1 is not set.
struct RetentionRules {
    int days = 0;    // archives dated at most this many days before today, and never fewer than
                     // the newest this many earlier archives whatever the clock says
    int weeks = 0;   // the newest archive of each of the most recent calendar weeks (Monday to Sunday)
    int months = 0;  // the newest archive of each of the most recent calendar months
    bool any() const { return days > 0 || weeks > 0 || months > 0; }
};

// The date in `name` when it is exactly the name archiveName gives for `companyName`,
// `customerCode` and that date; nullopt for any other name.
std::optional<QDate> ownArchiveDate(const QString& name, const QString& companyName,
                                    std::int32_t customerCode);

// The names among `fileNames` that are this program's own archives for `companyName` and
// `customerCode` (exactly the name archiveName gives for some valid date) that none of the rules
// set keeps, oldest first. The periods counted by weeks and months include the one of
// `justWritten`, with it as that period's newest archive. Never `justWritten`; nothing when no
// rule is set or `justWritten` is empty (a run that wrote no archive prunes nothing).
QStringList archivesToPrune(const QStringList& fileNames, const QString& companyName,
                            std::int32_t customerCode, const QDate& today, const RetentionRules& rules,
                            const QString& justWritten);

// The names among `fileNames` that are this program's own archives for `companyName` and
// `customerCode` dated before `before`, newest first.
QStringList earlierArchives(const QStringList& fileNames, const QString& companyName,
                            std::int32_t customerCode, const QDate& before);

// The newest of this program's own archives for `companyName` and `customerCode` among the regular
// files directly in `backupFolder` (never an undo archive or another file), or empty when there is
// none. A folder that cannot be listed throws a Failure naming it.
QString newestArchive(const QString& backupFolder, const QString& companyName, std::int32_t customerCode);

// Deletes the archives that archivesToPrune picks among the regular files directly in
// `backupFolder`, with the run-log line "Removendo backup antigo: " + name before each. Returns the
// names deleted. A folder that cannot be listed throws a Failure naming it; otherwise every
// candidate is tried, then the first deletion that failed is thrown as a Failure.
QStringList pruneArchives(const QString& backupFolder, const QString& companyName, std::int32_t customerCode,
                          const QDate& today, const RetentionRules& rules, const QString& justWritten,
                          const std::function<void(const QString& line)>& log);

// Deletes the archived binary logs of `backupFolder`'s binlog/ that end before the coordinates of
// the oldest archive of companyName and customerCode kept there: replay starts at an archive's
// coordinates, so nothing before the oldest one's is ever read. Each gets the run-log line
// "Removendo log binário arquivado: " + name. Nothing is deleted when that archive has no
// coordinates, cannot be read, or no archived file holds them. Returns the names deleted; throws
// Failure as pruneArchives does.
QStringList pruneArchivedLogs(const QString& backupFolder, const QString& companyName,
                              std::int32_t customerCode, const std::function<void(const QString& line)>& log);

}  // namespace tervalo
