#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "backup/folder_summary.h"
#include "config/configuration.h"

namespace tervalo {

// What `Tervalo --status` asked for.
struct StatusRequest {
    bool json = false;    // one JSON object in place of the lines
    bool ticket = false;  // file the "no backup" ticket once per episode
};

// Exit statuses as monitoring plugins give them.
enum StatusCode { kStatusOk = 0, kStatusWarning = 1, kStatusCritical = 2, kStatusUnknown = 3 };

// What the status says of a folder: its exit status, its lines (the first one the verdict) and the
// same as one JSON object.
struct StatusReport {
    int exitCode = kStatusUnknown;
    QStringList lines;
    QByteArray json;
};

// Days without a drill after which the status warns.
inline constexpr int kDrillWarningDays = 8;
// A binary log follower whose state file is older than this has stopped: a warning.
inline constexpr qint64 kFollowerSilentSeconds = qint64{10} * 60;

// The status of the folder that `summary` describes, at `now`.
StatusReport statusReport(const Configuration& configuration, const FolderSummary& summary,
                          const QDateTime& now);

// The report of a folder that cannot be read, `why` in one line.
StatusReport unknownStatus(const QString& why);

// `Tervalo --status`: reads ERP.INI of `programFolder` (ending with "/"; empty with `folderError`
// saying why there is none), the folder's archives and state, without a lock, a run or the
// database; with `request.ticket` files the "no backup" ticket; writes Tervalo's metrics file with
// METRICAS; prints the report on standard output and what could not be done on standard error.
// Returns the exit status.
int runStatus(const QString& programFolder, const QString& folderError, StatusRequest request);

}  // namespace tervalo
