#pragma once

#include <QString>

#include "archive/archive_reader.h"
#include "restore/restore_arguments.h"
#include "restore/sql_client.h"

namespace tervalo {

// The drill: the archive restored into a new database where nothing else lives, each table
// counted against the archive, then everything dropped; where names the server in the first line.
// Returns the exit status; throws Interrupted on a stop signal (the database dropped).
int drill(const SqlClient& mysql, const QString& archive, const ArchiveEntry& entry, const QString& database,
          bool caseInsensitive, const QString& where);

// The drill in a throwaway server of its own (request.scratchFolder). Returns the exit status.
int drillInOwnServer(const RestoreRequest& request);

}  // namespace tervalo
