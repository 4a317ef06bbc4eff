/*
 * Decides which of a folder's dated archives to keep and removes the rest. ownArchiveDate
 * recognises this configuration's archives by rebuilding each name from the date it carries.
 * archivesToPrune joins a days rule with newest-per-week and newest-per-month rules into one keep
 * set and never lists the archive just written. earlierArchives and newestArchive list the
 * archives by date. pruneArchives deletes through removeFilesLogged, and pruneArchivedLogs does
 * the same for archived binary logs that come before the oldest kept archive's coordinates.
 */
#include "backup/retention.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "archive/archive_reader.h"
#include "backup/archive_name.h"
#include "binlog/binlog_archive.h"
#include "dump/archive_manifest.h"
#include "platform/failure.h"
#include "platform/folder_listing.h"
#include "platform/private_files.h"

namespace tervalo {

namespace {

constexpr qsizetype kDateLength = 8;  // yyyyMMdd
const QString kDateFormat = QStringLiteral("yyyyMMdd");

struct DatedArchive {
    QString name;
    QDate date;
};

// Newest first.
void sortNewestFirst(std::vector<DatedArchive>& archives) {
    std::sort(archives.begin(), archives.end(),
              [](const DatedArchive& a, const DatedArchive& b) { return a.date > b.date; });
}

// Adds to `kept` the newest archive of each of the `count` most recent periods that hold one;
// `archives` is newest first, and a period's key grows with the date.
template <typename PeriodOf>
void keepNewestPerPeriod(const std::vector<DatedArchive>& archives, int count, PeriodOf periodOf,
                         QSet<QString>& kept) {
    if (count < 1) return;
    int periods = 0;
    std::optional<qint64> current;
    for (const DatedArchive& archive : archives) {
        const qint64 period = periodOf(archive.date);
        // With newest first, the first archive met in a period is its newest, and the rest of that
        // period are skipped. For weeks=2 and dates Wed 2024-01-10, Mon 01-08, Fri 01-05, Tue
        // 01-02, the 10th and the 5th are kept.
        if (current && *current == period) continue;
        // Stops only when a period beyond the first count appears.
        if (periods == count) break;
        ++periods;
        current = period;
        kept.insert(archive.name);
    }
}

}  // namespace

std::optional<QDate> ownArchiveDate(const QString& name, const QString& companyName,
                                    std::int32_t customerCode) {
    const qsizetype suffix = 4;  // ".zip"
    // The name needs at least the 8 date digits and ".zip".
    if (name.size() < kDateLength + suffix) return std::nullopt;
    // The date is the 8 characters just before the suffix.
    const QString dateText = name.sliced(name.size() - suffix - kDateLength, kDateLength);
    if (!std::all_of(dateText.begin(), dateText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // Rebuilding the name rejects other companies, other codes and any other prefix or suffix. The
    // date must also be real, so 20240230 is refused.
    if (name != archiveName(companyName, customerCode, dateText)) return std::nullopt;
    const QDate date = QDate::fromString(dateText, kDateFormat);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QStringList archivesToPrune(const QStringList& fileNames, const QString& companyName,
                            std::int32_t customerCode, const QDate& today, const RetentionRules& rules,
                            const QString& justWritten) {
    QStringList names;
    // Nothing is pruned without a rule, without the name just written or without a valid date.
    if (!rules.any() || justWritten.isEmpty() || !today.isValid()) return names;

    std::vector<DatedArchive> earlier;
    for (const QString& name : fileNames) {
        // The archive just written stays out of earlier and is therefore never listed for removal.
        if (name == justWritten) continue;
        if (const std::optional<QDate> date = ownArchiveDate(name, companyName, customerCode))
            earlier.push_back({name, *date});
    }
    sortNewestFirst(earlier);

    QSet<QString> kept;
    if (rules.days > 0) {
        // The date alone would let a clock far ahead delete every archive: the newest `days`
        // earlier archives stay whatever the date says.
        const QDate oldestKept = today.addDays(-rules.days);
        for (std::size_t i = 0; i < earlier.size(); ++i) {
            // For example, with days=3, today 2024-01-10 and earlier dates 9, 5, 4 and 1 January,
            // the 9th is kept by date and the 5th and 4th by position, so only the 1st is listed.
            if (earlier[i].date >= oldestKept || i < std::size_t(rules.days)) kept.insert(earlier[i].name);
        }
    }
    if (rules.weeks > 0 || rules.months > 0) {
        // The archive just written is the newest of its week and month.
        std::vector<DatedArchive> all = earlier;
        // When the name just written does not parse, today stands for its date.
        all.push_back({justWritten, ownArchiveDate(justWritten, companyName, customerCode).value_or(today)});
        // On a shared date the archive just written sorts first, so it is the one a period keeps.
        // The stable sort leaves other ties in their order.
        std::stable_sort(all.begin(), all.end(), [&](const DatedArchive& a, const DatedArchive& b) {
            if (a.date != b.date) return a.date > b.date;
            return a.name == justWritten && b.name != justWritten;
        });
        keepNewestPerPeriod(
            all, rules.weeks,
            [](const QDate& date) { return date.addDays(1 - date.dayOfWeek()).toJulianDay(); }, kept);
        keepNewestPerPeriod(
            all, rules.months, [](const QDate& date) { return qint64(date.year()) * 12 + date.month(); },
            kept);
    }

    // An archive kept by any rule survives, because the rules all add to the same set.
    for (const DatedArchive& archive : earlier) {
        if (!kept.contains(archive.name)) names.append(archive.name);
    }
    // Same prefix and code, so the name order is the date order.
    std::sort(names.begin(), names.end());
    return names;
}

QStringList earlierArchives(const QStringList& fileNames, const QString& companyName,
                            std::int32_t customerCode, const QDate& before) {
    std::vector<DatedArchive> archives;
    for (const QString& name : fileNames) {
        const std::optional<QDate> date = ownArchiveDate(name, companyName, customerCode);
        // Only dates strictly before the bound are listed.
        if (date && *date < before) archives.push_back({name, *date});
    }
    sortNewestFirst(archives);
    QStringList names;
    for (const DatedArchive& archive : archives) names << archive.name;
    return names;
}

QString newestArchive(const QString& backupFolder, const QString& companyName, std::int32_t customerCode) {
    const QStringList names =
        earlierArchives(listRegularFiles(backupFolder), companyName, customerCode, QDate(9999, 12, 31));
    return names.isEmpty() ? QString() : names.first();
}

QStringList pruneArchives(const QString& backupFolder, const QString& companyName, std::int32_t customerCode,
                          const QDate& today, const RetentionRules& rules, const QString& justWritten,
                          const std::function<void(const QString& line)>& log) {
    // Symbolic links are left alone: the archive is the file itself, never what a link points to.
    const QStringList files = listRegularFiles(backupFolder);
    return removeFilesLogged(backupFolder,
                             archivesToPrune(files, companyName, customerCode, today, rules, justWritten),
                             QStringLiteral("Removendo backup antigo: "), log);
}

QStringList pruneArchivedLogs(const QString& backupFolder, const QString& companyName,
                              std::int32_t customerCode,
                              const std::function<void(const QString& line)>& log) {
    // The bound of tomorrow keeps today's archives, and kept.last() is the oldest, since the list
    // is newest first.
    const QStringList kept = earlierArchives(listRegularFiles(backupFolder), companyName, customerCode,
                                             QDate::currentDate().addDays(1));
    if (kept.isEmpty()) return {};
    std::optional<ArchiveManifest> oldest;
    try {
        // The name is appended directly, so backupFolder must end with a separator, as the
        // "binlog/" join below also needs.
        oldest = parseManifest(ArchiveReader(backupFolder + kept.last()).comment());
    } catch (const std::exception&) {
        // An unreadable oldest archive gives no cut-off, and nothing is removed.
        return {};
    }
    // An oldest archive without binlog coordinates gives no cut-off either.
    if (!oldest || !oldest->binlog) return {};
    const QString folder = backupFolder + QStringLiteral("binlog/");
    QStringList names;
    // Removes the archived logs that binlog::logsBefore places before the oldest archive's log
    // file and position; only their file names are passed on, with the folder given separately.
    for (const binlog::ArchivedLog& old :
         binlog::logsBefore(binlog::archivedLogs(folder), oldest->binlog->file, oldest->binlog->position))
        names << QFileInfo(old.path).fileName();
    return removeFilesLogged(folder, names, QStringLiteral("Removendo log binário arquivado: "), log);
}

}  // namespace tervalo
