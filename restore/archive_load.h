#pragma once

#include <QString>
#include <QStringList>

#include "archive/archive_reader.h"
#include "backup/insert_counter.h"
#include "restore/sql_client.h"

namespace tervalo {

// What the archive holds, as its guard saw it.
struct ArchiveContents {
    QStringList tables;
    bool programObjects = false;
};

// Reads the whole archive through the guard, changing nothing: an archive that is damaged or
// holds a statement a dump never writes is refused before its first statement runs.
ArchiveContents checkArchive(const QString& archive, const QString& database, bool caseInsensitive);

// Streams the archive's entry through the guard into mysql on database; counter, when given,
// counts the rows of what the guard reads. A stop signal ends it when stoppable (the client is
// killed before it reads the statement under way to its end). Throws Failure, Interrupted.
void loadArchive(const SqlClient& mysql, const QString& archive, const ArchiveEntry& entry,
                 const QString& database, bool caseInsensitive, InsertCounter* counter, bool stoppable);

}  // namespace tervalo
