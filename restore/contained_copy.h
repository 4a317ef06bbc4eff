#pragma once

#include <functional>

#include <QString>

#include "archive/archive_reader.h"
#include "platform/run_system.h"
#include "restore/archive_load.h"
#include "restore/restore_arguments.h"
#include "restore/sql_client.h"

namespace tervalo {

// How an archive passes through a throwaway server of our own on its way to the configured one.
struct ContainedPass {
    // The database it is loaded into there: the archive's own name, so that whatever names it (and
    // the binary logs' events) land on it.
    QString database;
    // Where our own dump of that database is archived.
    QString resultArchive;
    // Run after the load, on that server (the binary logs replayed); may throw Failure.
    std::function<void(const SqlServer& server)> alsoThere;
    // Counts each table there against the archive's rows and its manifest; a difference fails.
    bool checkCounts = false;
};

// Loads the archive into a throwaway server (request.scratchFolder) by an account that holds rights
// on pass.database alone, definers rewritten to it, then writes our own mysqldump of that database
// (code objects included) as the archive pass.resultArchive. So the configured server only ever
// takes what mysqldump writes of a database that the archive could not lead outside itself.
// A stop through system ends it. Throws ServerProgramsMissing, Failure, Interrupted.
void containedCopy(const RestoreRequest& request, const RestoreArchive& archive, const ContainedPass& pass,
                   RunSystem& system);

}  // namespace tervalo
