#pragma once

#include <cstdint>
#include <functional>

#include <QDate>
#include <QString>
#include <QStringList>

namespace tervalo {

// The names among `fileNames` that are this program's own archives for `companyName` and
// `customerCode` (exactly the name archiveName gives for some valid date) dated more than `days`
// days before `today`, oldest first. Never `justWritten`; nothing when `days` is below 1 or
// `justWritten` is empty (a run that wrote no archive prunes nothing).
QStringList archivesToPrune(const QStringList& fileNames, const QString& companyName,
                            std::int32_t customerCode, const QDate& today, int days,
                            const QString& justWritten);

// Deletes the archives that archivesToPrune picks among the regular files directly in `backupFolder`,
// with the run-log line "Removendo backup antigo: " + name before each. Returns the names deleted.
// Every candidate is tried; then the first deletion that failed is thrown as a Failure.
QStringList pruneArchives(const QString& backupFolder, const QString& companyName, std::int32_t customerCode,
                          const QDate& today, int days, const QString& justWritten,
                          const std::function<void(const QString& line)>& log);

}  // namespace tervalo
