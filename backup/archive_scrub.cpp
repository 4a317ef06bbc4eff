/*
 * Chooses and re-reads tonight's share of the kept archives. scrubbedArchives dates the candidates
 * from their names, and tonightsShare puts first the names the last night left pending, then the
 * archives whose cycle night falls due. scrubArchives reads them through rereadArchive until the
 * time budget is spent, and writeScrubPending keeps what it did not reach, which readScrubPending
 * returns the next night.
 */
#include "backup/archive_scrub.h"

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "archive/archive_reader.h"
#include "backup/retention.h"
#include "dump/archive_manifest.h"
#include "platform/failure.h"
#include "platform/open_folder.h"
#include "platform/temporary_file.h"

namespace tervalo {

namespace {

// More than any list of names the scrub writes; a larger file is not its own.
constexpr qint64 kLargestPendingFile = qint64{64} * 1024;

// The date of an undo archive's name as restore/undo_archive.cpp makes it.
std::optional<QDate> undoArchiveDate(const QString& name) {
    // Only the eight-digit date is captured; the six-digit time after it just has to be there.
    static const QRegularExpression pattern(
        QStringLiteral("^.+_antes_da_restauracao_([0-9]{8})_[0-9]{6}\\.zip$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) return std::nullopt;
    // A name with an impossible date, such as month 13, fails here and is not scrubbed.
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
    if (!date.isValid()) return std::nullopt;
    return date;
}

// The night of the cycle that a date falls on.
qint64 cycleNight(const QDate& date) {
    // The first modulo keeps the sign of a negative Julian day, so the cycle is added and the
    // modulo taken again: -5 gives -5, then 26, then 26, always within 0..30.
    return ((date.toJulianDay() % kScrubCycleNights) + kScrubCycleNights) % kScrubCycleNights;
}

}  // namespace

std::vector<KeptArchive> scrubbedArchives(const QStringList& fileNames, const QString& companyName,
                                          std::int32_t customerCode, const QString& justWritten) {
    std::vector<KeptArchive> archives;
    for (const QString& name : fileNames) {
        if (name == justWritten) continue;
        std::optional<QDate> date = ownArchiveDate(name, companyName, customerCode);
        // A name is tried as this program's own archive first, then as an undo archive.
        if (!date) date = undoArchiveDate(name);
        if (date) archives.push_back({name, *date});
    }
    return archives;
}

QStringList tonightsShare(const std::vector<KeptArchive>& archives, const QStringList& pending,
                          const QDate& tonight, const QDate& lastRun) {
    QSet<QString> kept;
    for (const KeptArchive& archive : archives) kept.insert(archive.name);
    QStringList share;
    QSet<QString> taken;
    for (const QString& name : pending) {
        // Pending names that pruning has removed since, and repeats within the file, are dropped.
        if (!kept.contains(name) || taken.contains(name)) continue;
        share << name;
        taken.insert(name);
    }
    QSet<qint64> nights{cycleNight(tonight)};
    if (lastRun.isValid() && lastRun < tonight) {
        // Example: a last run three days back gives missed 3 and adds the nights of one and two
        // days back; the last run's own night was read then. The cap of 31 makes a long gap cover
        // every night of the cycle.
        const qint64 missed = std::min<qint64>(lastRun.daysTo(tonight), kScrubCycleNights);
        for (qint64 back = 1; back < missed; ++back) nights.insert(cycleNight(tonight.addDays(-back)));
    }
    std::vector<KeptArchive> due;
    for (const KeptArchive& archive : archives) {
        // An archive already taken from the pending list is not queued twice.
        if (nights.contains(cycleNight(archive.date)) && !taken.contains(archive.name))
            due.push_back(archive);
    }
    std::sort(due.begin(), due.end(), [](const KeptArchive& a, const KeptArchive& b) {
        // The name breaks ties between archives of one date, so the order does not depend on the
        // listing.
        return a.date != b.date ? a.date < b.date : a.name < b.name;
    });
    for (const KeptArchive& archive : due) share << archive.name;
    return share;
}

void rereadArchive(const QString& path, const std::function<void()>& checkStop) {
    ArchiveReader reader(path);
    // Lets a stop take effect before the first block is read.
    checkStop();
    reader.extract([&](const unsigned char*, std::size_t) { checkStop(); });
    // The entry gave what its own records say; the manifest, written from the dump as it was read,
    // must say the same.
    const std::optional<ArchiveManifest> manifest = parseManifest(reader.comment());
    const ArchiveEntry& entry = reader.entry();
    // An archive without a manifest passes on its own records alone.
    if (!manifest || (manifest->dumpSize == entry.size && manifest->dumpCrc32 == entry.crc)) return;
    throw ArchiveDamaged(
        QStringLiteral("O manifesto não confere com o arquivo %1: o dump tem %2 bytes e CRC-32 "
                       "%3 no manifesto, %4 bytes e CRC-32 %5 no arquivo.")
            .arg(path)
            .arg(manifest->dumpSize)
            .arg(manifest->dumpCrc32, 8, 16, QLatin1Char('0'))
            .arg(entry.size)
            .arg(entry.crc, 8, 16, QLatin1Char('0')));
}

ScrubOutcome scrubArchives(const QString& backupFolder, const QStringList& share, std::int64_t budgetMs,
                           RunSystem& system,
                           const std::function<void(const QString& name, const QString& why)>& damaged) {
    ScrubOutcome outcome;
    const std::int64_t start = system.monotonicMs();
    for (qsizetype i = 0; i < share.size(); ++i) {
        // A budget of zero leaves the whole share in notReached and reads nothing.
        if (system.monotonicMs() - start >= budgetMs) {
            outcome.notReached = share.mid(i);
            break;
        }
        const QString& name = share[i];
        const QString path = backupFolder + name;
        try {
            rereadArchive(path, [&system] { system.checkStop(); });
        } catch (const ArchiveDamaged& e) {
            damaged(name, e.message());
        } catch (const Failure& e) {
            // Pruned or moved by hand since the listing: nothing left to read.
            const QFileInfo file(path);
            // A dangling link still counts as present and is reported; only a vanished entry is
            // skipped, and it does not count in reread.
            if (!file.exists() && !file.isSymLink()) continue;
            damaged(name, e.message());
        }
        ++outcome.reread;
    }
    return outcome;
}

QStringList readScrubPending(const QString& backupFolder) {
    const OpenFolder folder = OpenFolder::open(QDir::cleanPath(backupFolder));
    if (!folder.valid()) return {};
    const SmallFile file = folder.readSmallFile(QString::fromLatin1(kScrubPendingFile), kLargestPendingFile);
    if (file.status != SmallFile::Status::Read) return {};
    // SkipEmptyParts drops the empty part after the final newline and any blank line.
    return QString::fromUtf8(file.bytes).split(u'\n', Qt::SkipEmptyParts);
}

void writeScrubPending(const QString& backupFolder, const QStringList& names) {
    const OpenFolder folder = OpenFolder::open(QDir::cleanPath(backupFolder));
    if (!folder.valid()) failWriting(backupFolder + QString::fromLatin1(kScrubPendingFile), errno);
    if (names.isEmpty()) {
        // No list file means nothing pending, which readScrubPending reads as an empty list.
        folder.remove(QString::fromLatin1(kScrubPendingFile));
        return;
    }
    TemporaryFile file(folder, QString::fromLatin1(kScrubPendingFile), TemporaryName::Hidden, 0600);
    handOverToFolderOwner(file.fd(), folder.owner());
    if (!writeAll(file.fd(), (names.join(u'\n') + u'\n').toUtf8())) failWriting(file.finalPath(), errno);
    // The list reaches its final name only once it is fully written, so the next night never reads
    // half a list.
    file.commit(OnCommit::Replace);
}

}  // namespace tervalo
