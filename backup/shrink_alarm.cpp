/*
 * Detects a shrinking dump. It compares today's manifest with an earlier one by total size and by
 * per-table row counts. It also finds the newest earlier archive of the company and customer whose
 * comment parses as a manifest.
 */
#include "backup/shrink_alarm.h"

#include <exception>
#include <map>

#include "archive/archive_reader.h"
#include "backup/retention.h"
#include "platform/folder_listing.h"

namespace tervalo {

ShrinkFindings compareDumps(const ArchiveManifest& earlier, const ArchiveManifest& today, int limitPercent) {
    ShrinkFindings findings;
    // Example: earlier 1000 and today 450 at limit 50 gives 45000 < 50000, so percent is 45; today
    // 500 gives 50000, not below, so no size finding.
    if (limitPercent <= 0) return findings;
    // In 128 bits: sizes near 2^64 times a percentage would wrap in 64.
    if (earlier.dumpSize > 0 && static_cast<unsigned __int128>(today.dumpSize) * 100 <
                                    static_cast<unsigned __int128>(earlier.dumpSize) * unsigned(limitPercent))
        findings.percent = int(static_cast<unsigned __int128>(today.dumpSize) * 100 / earlier.dumpSize);
    // Truncated counts drop only the table comparison; a size finding above is still returned.
    if (earlier.countsTruncated || today.countsTruncated) return findings;
    std::map<QString, std::uint64_t> rowsToday;
    // Rows of tables repeated under one name are summed.
    for (const TableRows& table : today.tables) rowsToday[table.table] += table.rows;
    for (const TableRows& table : earlier.tables) {
        // A table that was already empty earlier is never reported as gone.
        if (table.rows == 0) continue;
        const auto now = rowsToday.find(table.table);
        if (now == rowsToday.end() || now->second == 0) findings.goneTables << table.table;
    }
    return findings;
}

std::optional<EarlierArchive> newestEarlierManifest(const QString& backupFolder, const QString& companyName,
                                                    std::int32_t customerCode, const QDate& today) {
    const QStringList names =
        earlierArchives(listRegularFiles(backupFolder), companyName, customerCode, today);
    // Names come newest first, so the first one that parses wins; an older archive is tried only
    // when a newer one throws or has no manifest.
    for (const QString& name : names) {
        try {
            if (std::optional<ArchiveManifest> manifest =
                    parseManifest(ArchiveReader(backupFolder + name).comment()))
                return EarlierArchive{name, *manifest};
        } catch (const std::exception&) {
            // A damaged or unreadable archive says nothing about the dump before today's.
        }
    }
    return std::nullopt;
}

}  // namespace tervalo
