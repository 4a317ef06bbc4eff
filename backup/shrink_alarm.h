#pragma once

#include <cstdint>
#include <optional>

#include <QDate>
#include <QString>
#include <QStringList>

#include "dump/archive_manifest.h"

namespace tervalo {

// How today's dump compares with the one before it ([BACKUP] ALERTA_REDUCAO_PERCENTUAL).
struct ShrinkFindings {
    std::optional<int> percent;  // today's size as a percentage of the earlier one, when below the limit
    QStringList goneTables;      // tables that had rows and are now missing or empty, by name
    bool any() const { return percent.has_value() || !goneTables.isEmpty(); }
};

// Compares today's manifest with an earlier one: the size when today's dump is less than
// `limitPercent` percent of the earlier dump's (rounded down), and the tables that had rows in the
// earlier one and are missing or have none today. A manifest that kept only its totals
// (countsTruncated) gives no table comparison; a limit of 0 or less finds nothing.
ShrinkFindings compareDumps(const ArchiveManifest& earlier, const ArchiveManifest& today, int limitPercent);

// The archive name and manifest of the newest archive in `backupFolder` of `companyName` and
// `customerCode` dated before `today` whose comment is a manifest; nullopt when there is none. An
// archive that cannot be read or has no manifest is passed over; a folder that cannot be listed
// throws Failure.
struct EarlierArchive {
    QString name;
    ArchiveManifest manifest;
};
std::optional<EarlierArchive> newestEarlierManifest(const QString& backupFolder, const QString& companyName,
                                                    std::int32_t customerCode, const QDate& today);

}  // namespace tervalo
