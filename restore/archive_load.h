#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "archive/archive_reader.h"
#include "dump/archive_manifest.h"
#include "dump/insert_counter.h"
#include "dump/statement_guard.h"
#include "platform/run_system.h"
#include "restore/sql_client.h"

namespace tervalo {

// An archive as a restore works with it, read once: its path, its one entry and its manifest.
struct RestoreArchive {
    QString path;
    ArchiveEntry entry;
    std::optional<ArchiveManifest> manifest;  // none: an archive of an earlier version
};

// Reads the archive's entry and the manifest in its zip comment (none when there is no comment).
// Throws ArchiveDamaged when the comment is there but no manifest, or the end record is damaged;
// Failure when the archive cannot be read.
RestoreArchive openArchive(const QString& path);

// What the archive holds, as its guard saw it.
struct ArchiveContents {
    QStringList tables;
    bool programObjects = false;
    std::vector<DefinerSeen> definers;  // its views, triggers, routines and events, with definers
};

// "O backup cria 1 visão, 2 gatilhos, 1 rotina e 1 evento, com os definidores `root`@`localhost`
// (4) e ..."; empty when the archive creates none.
QString describeProgramObjects(const std::vector<DefinerSeen>& definers);

// Reads the whole archive through the guard, changing nothing: an archive that is damaged or
// holds a statement a dump never writes is refused before its first statement runs. A stop
// through system ends it. Throws Failure, Interrupted.
ArchiveContents checkArchive(const QString& archive, const QString& database, bool caseInsensitive,
                             RunSystem& system);

// How loadArchive reads: rewriteDefiners passes every DEFINER clause on as CURRENT_USER (the
// loading account, which may hold no right to name another); disableEvents creates every event
// disabled (a copy of the database must not run its jobs a second time); counter, when given,
// counts the rows of what the guard reads; stopBy, when given, is the system whose stop signal
// ends the load (none: a load that must run to its end, the roll-back's).
struct LoadOptions {
    bool rewriteDefiners = false;
    bool disableEvents = false;
    InsertCounter* counter = nullptr;
    RunSystem* stopBy = nullptr;
};

// Streams the archive's entry through the guard into mysql on database. A statement longer than
// the server's max_allowed_packet is refused by the guard with its line. A stop ends it (the client
// is killed before it reads the statement under way to its end). Returns how many events that
// would have run were created disabled (options.disableEvents). Throws Failure, Interrupted.
int loadArchive(const SqlClient& mysql, const RestoreArchive& archive, const QString& database,
                bool caseInsensitive, const LoadOptions& options);

namespace seams {
// Tests only: false lets an archive's statements through unread, so that a test shows what the
// server's rights alone contain. No program sets it.
inline bool guardStatements = true;
}  // namespace seams

}  // namespace tervalo
