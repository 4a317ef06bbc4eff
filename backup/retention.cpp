#include "backup/retention.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <QDir>

#include "backup/archive_name.h"
#include "platform/failure.h"
#include "platform/private_files.h"

namespace tervalo {

namespace {

constexpr qsizetype kDateLength = 8;  // yyyyMMdd
const QString kDateFormat = QStringLiteral("yyyyMMdd");

// The date in `name` when it is exactly the archive name for that date; nullopt otherwise.
std::optional<QDate> archiveDate(const QString& name, const QString& companyName, std::int32_t customerCode) {
    const qsizetype suffix = 4;  // ".zip"
    if (name.size() < kDateLength + suffix) return std::nullopt;
    const QString dateText = name.sliced(name.size() - suffix - kDateLength, kDateLength);
    if (!std::all_of(dateText.begin(), dateText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    if (name != archiveName(companyName, customerCode, dateText)) return std::nullopt;
    const QDate date = QDate::fromString(dateText, kDateFormat);
    if (!date.isValid()) return std::nullopt;
    return date;
}

}  // namespace

QStringList archivesToPrune(const QStringList& fileNames, const QString& companyName,
                            std::int32_t customerCode, const QDate& today, int days,
                            const QString& justWritten) {
    QStringList names;
    if (days < 1 || justWritten.isEmpty() || !today.isValid()) return names;
    const QDate oldestKept = today.addDays(-days);
    for (const QString& name : fileNames) {
        if (name == justWritten) continue;
        const std::optional<QDate> date = archiveDate(name, companyName, customerCode);
        if (date && *date < oldestKept) names.append(name);
    }
    // Same prefix and code, so the name order is the date order.
    std::sort(names.begin(), names.end());
    return names;
}

QStringList pruneArchives(const QString& backupFolder, const QString& companyName, std::int32_t customerCode,
                          const QDate& today, int days, const QString& justWritten,
                          const std::function<void(const QString& line)>& log) {
    // Symbolic links are left alone: the archive is the file itself, never what a link points to.
    const QStringList files =
        QDir(backupFolder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::NoSort);
    QStringList removed;
    std::optional<Failure> firstFailure;
    for (const QString& name : archivesToPrune(files, companyName, customerCode, today, days, justWritten)) {
        if (log) log(QStringLiteral("Removendo backup antigo: ") + name);
        try {
            removeFile(QDir(backupFolder).filePath(name));
            removed.append(name);
        } catch (const Failure& failure) {
            if (!firstFailure) firstFailure = failure;
        }
    }
    if (firstFailure) throw *firstFailure;
    return removed;
}

}  // namespace tervalo
