/*
 * Builds a FolderSummary of the program's backups from the folder itself. It records the backup
 * folder's state and, for each file that ownArchiveDate accepts as one of this configuration's
 * archives, the archive's name date, size, last change and manifest. The archives are then sorted
 * newest first and walked oldest first to find pitrStart. The binary-log follower's state and the
 * ticket outbox counts are added last. A missing backup folder returns with only the state filled,
 * and an unreadable manifest or ticket folder leaves its default instead of failing the summary.
 */
#include "backup/folder_summary.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "archive/archive_reader.h"
#include "backup/retention.h"
#include "platform/folder_listing.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {

namespace {

// Reads the fixed text shape and keeps the parsed wall-clock fields, marking them as UTC. Empty or
// differently shaped text gives an invalid QDateTime, which callers test with isValid().
QDateTime utcMoment(const QString& text) {
    QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    moment.setTimeSpec(Qt::UTC);
    return moment;
}

// The manifest of the archive at path; none when it has none or cannot be read.
std::optional<ArchiveManifest> manifestOf(const QString& path) {
    // Any exception from opening the archive, reading its comment or parsing the manifest counts
    // as no manifest, so one damaged archive does not stop the listing.
    try {
        return parseManifest(ArchiveReader(path).comment());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// When the archive's snapshot was taken: the server's moment, else the run's start.
QDateTime snapshotOf(const ArchiveManifest& manifest) {
    // Dereferences binlog unchecked, so callers must first make sure the manifest has binlog
    // coordinates, as the loop in summarizeFolder does.
    const QDateTime snapshot = snapshotMoment(*manifest.binlog);
    return snapshot.isValid() ? snapshot : utcMoment(manifest.started.utc);
}

}  // namespace

// Prefers the manifest's recorded end when it parses and falls back to the file's modification
// time otherwise.
QDateTime KeptArchive::moment() const {
    if (manifest) {
        const QDateTime ended = utcMoment(manifest->ended.utc);
        if (ended.isValid()) return ended;
    }
    return modified;
}

FolderSummary summarizeFolder(const Configuration& configuration) {
    FolderSummary summary;
    const QString backupFolder = configuration._diretorio + QStringLiteral("backup");
    summary.state = readFolderState(backupFolder);
    // The state is read before this check so that a missing folder still reports it.
    if (!QFileInfo(backupFolder).isDir()) return summary;

    for (const QString& name : listRegularFiles(backupFolder)) {
        const std::optional<QDate> date =
            ownArchiveDate(name, configuration.fantasia, configuration._clientecomunicado);
        // Files whose names do not rebuild as this company's and code's archive names are other
        // files and are skipped.
        if (!date) continue;
        const QFileInfo file(backupFolder + u'/' + name);
        // A negative size from QFileInfo is clamped to 0 before the unsigned conversion.
        summary.archives.push_back(KeptArchive{.name = name,
                                               .date = *date,
                                               .size = std::uint64_t(std::max<qint64>(0, file.size())),
                                               .modified = file.lastModified().toUTC(),
                                               .manifest = manifestOf(file.filePath())});
    }
    // std::sort is not stable, so archives sharing a name date come out in no fixed order.
    std::sort(summary.archives.begin(), summary.archives.end(),
              [](const KeptArchive& a, const KeptArchive& b) { return a.date > b.date; });
    // Walking in reverse visits the oldest first, so the first archive with coordinates and a
    // valid snapshot sets pitrStart. For example, with dated archives 1st (no manifest), 2nd
    // (coordinates, no valid moment) and 3rd (coordinates, valid moment), the 3rd gives the start.
    for (auto it = summary.archives.rbegin(); it != summary.archives.rend(); ++it) {
        if (!it->manifest || !it->manifest->binlog) continue;
        const QDateTime start = snapshotOf(*it->manifest);
        if (start.isValid()) {
            summary.pitrStart = start;
            break;
        }
    }

    summary.follower = binlog::readFollowerState(binlog::archiveFolder(configuration._diretorio));

    const QString outbox = ticketOutboxFolder(configuration._diretorio);
    // A failure reading the outbox leaves the count at 0.
    try {
        summary.outboxTickets = int(TicketOutbox(outbox).pending().size());
    } catch (const std::exception&) {
    }
    const QString unreadable = QDir(outbox).filePath(TicketOutbox::kUnreadableFolder);
    // The set-aside files are counted only when that subfolder exists, and a failed listing leaves
    // 0.
    if (QFileInfo(unreadable).isDir()) {
        try {
            summary.unreadableTickets = int(listRegularFiles(unreadable).size());
        } catch (const std::exception&) {
        }
    }
    return summary;
}

}  // namespace tervalo
