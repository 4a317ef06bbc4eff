#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "archive/archive_reader.h"
#include "dump/archive_manifest.h"
#include "restore/restore_arguments.h"
#include "restore/sql_client.h"

namespace tervalo {

// What a drill does after the counts: applies more to the drill's database on its server (the
// binary logs up to a moment); throws Failure when that fails.
using DrillFollowUp = std::function<void(const SqlServer& server, const QString& database)>;

// The drill: the archive restored into a new database where nothing else lives, each table
// counted against the archive and its manifest, then followUp when given, then everything dropped;
// where names the server in the first line. Returns the exit status; throws Interrupted on a stop
// signal (the database dropped).
// loader, when given, is the account that runs the archive's statements (one with rights on
// database alone, whose definers the archive's objects then take); otherwise mysql does.
int drill(const SqlClient& mysql, const QString& archive, const ArchiveEntry& entry, const QString& database,
          bool caseInsensitive, const QString& where, const DrillFollowUp& followUp = {},
          const SqlClient* loader = nullptr);

// The drill in a throwaway server of its own (request.scratchFolder), in its database database
// (empty: ownDrillDatabase()). Returns the exit status.
int drillInOwnServer(const RestoreRequest& request, const DrillFollowUp& followUp = {},
                     const QString& database = {});

// Whether the archive's entry is the dump its manifest describes: a manifest that names another
// size or CRC-32 is said (and fails a drill). True without a manifest.
bool entryMatchesManifest(const ArchiveEntry& entry, const std::optional<ArchiveManifest>& manifest);

// The database that a drill in its own server restores into.
QString ownDrillDatabase();

}  // namespace tervalo
