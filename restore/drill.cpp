/*
 * Runs a restore drill: the archive entry is checked against its manifest, the archive is loaded
 * into a scratch database, then row counts, content digests and an optional follow-up are checked,
 * and the database is dropped before the outcome becomes an exit status. drillInOwnServer wraps
 * drill with a throwaway server and an account limited to the drill's database. followedUp and
 * sameContent turn failures of the follow-up and of the new dump into false with the reason shown,
 * so the drop still happens.
 */
#include "restore/drill.h"

#include <cstdint>
#include <optional>

#include "dump/insert_counter.h"
#include "platform/failure.h"
#include "restore/archive_load.h"
#include "restore/content_check.h"
#include "restore/drill_report.h"
#include "restore/restore_output.h"
#include "restore/scratch_server.h"
#include "restore/server_databases.h"

namespace tervalo {

namespace {

// The drill's database in its own server.
const QString kDrillDatabase = QStringLiteral("ensaio");

// Runs followUp on the drill's database; false, with the reason shown, when it fails.
bool followedUp(const SqlClient& mysql, const QString& database, const DrillFollowUp& followUp) {
    // No follow-up counts as success.
    if (!followUp) return true;
    try {
        followUp(mysql.server(), database);
    } catch (const std::exception& e) {
        complain(messageOf(e));
        return false;
    }
    return true;
}

// contentMatches, a failure of the new dump said and taken as a difference.
bool sameContent(const SqlClient& mysql, const QString& database,
                 const std::optional<ArchiveManifest>& manifest, RunSystem& system) {
    try {
        return contentMatches(mysql, database, manifest ? &*manifest : nullptr, system);
    } catch (const Failure& e) {
        complain(e.message());
        return false;
    }
}

}  // namespace

bool entryMatchesManifest(const ArchiveEntry& entry, const std::optional<ArchiveManifest>& manifest) {
    // True without a manifest; otherwise both the size and the CRC-32 must equal the entry's.
    if (!manifest || (manifest->dumpSize == entry.size && manifest->dumpCrc32 == entry.crc)) return true;
    complain(
        QStringLiteral("O manifesto não confere com o arquivo: o dump tem %1 bytes e CRC-32 %2 no manifesto, "
                       "%3 bytes e CRC-32 %4 no arquivo.")
            .arg(manifest->dumpSize)
            .arg(manifest->dumpCrc32, 8, 16, QLatin1Char('0'))
            .arg(entry.size)
            .arg(entry.crc, 8, 16, QLatin1Char('0')));
    return false;
}

QString ownDrillDatabase() {
    return kDrillDatabase;
}

int drill(const RestoreArchive& archive, const DrillPlace& place, RunSystem& system,
          const DrillFollowUp& followUp) {
    const SqlClient& mysql = place.mysql;
    const std::optional<ArchiveManifest>& manifest = archive.manifest;
    say(QStringLiteral("Ensaio de restauração de %1 (%2, %3 bytes) no banco temporário %4 em %5.")
            .arg(archive.path, archive.entry.name)
            .arg(archive.entry.size)
            .arg(quoteIdentifier(place.database), place.where));
    // Checked before any database is created.
    if (!entryMatchesManifest(archive.entry, manifest)) {
        complain(QStringLiteral("Ensaio de restauração falhou."));
        return kRestoreFailed;
    }
    OwnDatabase scratch(mysql, createDatabaseLike(mysql, place.database, {}),
                        QStringLiteral("Banco temporário"));
    InsertCounter counter;
    const std::int64_t start = system.monotonicMs();
    try {
        // A drill never runs the archive's jobs, on whatever server.
        loadArchive(place.loader != nullptr ? *place.loader : mysql, archive, place.database,
                    place.caseInsensitive,
                    {.rewriteDefiners = place.loader != nullptr,
                     .disableEvents = true,
                     .counter = &counter,
                     .stopBy = &system});
    } catch (const std::exception& e) {
        complain(messageOf(e));
        // A failed load still drops the scratch database before the failed status.
        scratch.drop();
        complain(QStringLiteral("Ensaio de restauração falhou."));
        return kRestoreFailed;
    }
    const double seconds = double(system.monotonicMs() - start) / 1000.0;
    OutputRecord::noteRestoreSeconds(seconds);
    say(restoreTimeLine(archive.entry.size, seconds));
    // The checks are chained: differing counts skip the new dump and the follow-up, and differing
    // content skips the follow-up.
    const bool match = compareCounts(mysql, place.database, counter, manifest ? &*manifest : nullptr);
    const bool same = match && sameContent(mysql, place.database, manifest, system);
    const bool replayed = same && followedUp(mysql, place.database, followUp);
    // Dropped before any result is reported, whatever the checks found.
    const bool dropped = scratch.drop();
    if (!match) {
        complain(QStringLiteral("Ensaio de restauração falhou: as contagens de linhas não conferem."));
        return kRestoreFailed;
    }
    if (!same) {
        complain(QStringLiteral("Ensaio de restauração falhou: o conteúdo de tabelas difere do backup."));
        return kRestoreFailed;
    }
    if (!replayed) {
        complain(QStringLiteral("Ensaio de restauração falhou: os logs binários não se reaplicam sem erro."));
        return kRestoreFailed;
    }
    say(QStringLiteral("Ensaio de restauração concluído: todas as tabelas conferem."));
    // All checks passed but the database could not be dropped: the drill still fails.
    return dropped ? kRestoreSucceeded : kRestoreFailed;
}

int drillInOwnServer(const RestoreRequest& request, const RestoreArchive& archive, RunSystem& system,
                     const DrillFollowUp& followUp, const QString& database) {
    // An entry that is not the dump its manifest describes fails before any server starts.
    if (!entryMatchesManifest(archive.entry, archive.manifest)) {
        complain(QStringLiteral("Ensaio de restauração falhou."));
        return kRestoreFailed;
    }
    removeInterruptedDrills(request.scratchFolder);
    std::optional<ScratchServer> server;
    try {
        // Held in an optional so that missing server programs become a bad-usage status instead of
        // an exception.
        server.emplace(system, request.scratchFolder);
    } catch (const ServerProgramsMissing& e) {
        complain(e.message());
        return kRestoreBadUsage;
    }
    const QString name = database.isEmpty() ? kDrillDatabase : database;
    const SqlClient mysql(SqlServer{server->connection(), server->socketPath(), true});
    // The archive's statements run as an account of that server with rights on its database alone.
    const SqlClient loader(SqlServer{server->containedConnection(name), server->socketPath(), true});
    const int status = drill(archive,
                             {.mysql = mysql,
                              .database = name,
                              .caseInsensitive = namesFoldCase(mysql),
                              .where = QStringLiteral("servidor próprio do ensaio"),
                              .loader = &loader},
                             system, followUp);
    server->stop();
    return status;
}

}  // namespace tervalo
