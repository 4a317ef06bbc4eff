#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "archive/archive_reader.h"
#include "dump/archive_manifest.h"
#include "platform/run_system.h"
#include "restore/archive_load.h"
#include "restore/restore_arguments.h"
#include "restore/sql_client.h"

namespace tervalo {

// What a drill does after the counts: applies more to the drill's database on its server (the
// binary logs up to a moment); throws Failure when that fails.
using DrillFollowUp = std::function<void(const SqlServer& server, const QString& database)>;

// Where a drill restores: mysql's server, in database (made there, then dropped); where names the
// server in the first line; loader, when given, is the account that runs the archive's statements
// (one with rights on database alone, whose definers the archive's objects then take), otherwise
// mysql does.
struct DrillPlace {
    const SqlClient& mysql;
    QString database;
    bool caseInsensitive = false;
    QString where;
    const SqlClient* loader = nullptr;
};

// The drill: the archive restored into a new database where nothing else lives, each table
// counted against the archive and its manifest, then followUp when given, then everything dropped.
// Returns the exit status; throws Interrupted on a stop signal through system (the database
// dropped).
int drill(const RestoreArchive& archive, const DrillPlace& place, RunSystem& system,
          const DrillFollowUp& followUp = {});

// The drill in a throwaway server of its own (request.scratchFolder), in its database database
// (empty: ownDrillDatabase()). Returns the exit status.
int drillInOwnServer(const RestoreRequest& request, const RestoreArchive& archive, RunSystem& system,
                     const DrillFollowUp& followUp = {}, const QString& database = {});

// Whether the archive's entry is the dump its manifest describes: a manifest that names another
// size or CRC-32 is said (and fails a drill). True without a manifest.
bool entryMatchesManifest(const ArchiveEntry& entry, const std::optional<ArchiveManifest>& manifest);

// The database that a drill in its own server restores into.
QString ownDrillDatabase();

}  // namespace tervalo
