#pragma once

#include <QString>

#include "archive/archive_reader.h"
#include "backup/dump_command.h"
#include "platform/mysql_connection.h"
#include "restore/archive_load.h"
#include "restore/restore_arguments.h"
#include "restore/sql_client.h"

namespace tervalo {

// Everything that a restore onto the configured server works with.
struct RestoreTarget {
    const RestoreRequest& request;
    const RestoreInto& into;  // what the restore was asked to do
    QString program;          // how to start tervalo-restore again (shown in the undo command)
    ConnectionSettings settings;
    DumpOptions dumpOptions;
    const SqlClient& mysql;
    RunSystem& system;  // the stop signal, the clock
    bool caseInsensitive = false;
    const RestoreArchive& archive;  // what is loaded into the target
    QString target;                 // the database, as the server spells it when it exists
    bool live = false;              // the configuration's own database
    QString undoArchive;            // written before an existing database changed; empty otherwise
    // How the archive is read into the target (the undo archive is read as it was written, to its
    // end).
    LoadOptions load;
};

// Into a database that exists: checked whole, kept in an undo archive, then all or nothing (a
// swap of tables from a staging database, or straight in with the undo archive as the way back).
// Returns the exit status; throws Interrupted on a stop signal, after putting the database back.
int restoreOverExisting(RestoreTarget& r);

// Into a new database, dropped again unless the restore succeeds. Returns the exit status; throws
// Interrupted on a stop signal.
int restoreIntoNew(RestoreTarget& r);

}  // namespace tervalo
