#pragma once

#include <cstdint>

#include <QString>

#include "dump/archive_manifest.h"
#include "dump/insert_counter.h"
#include "restore/sql_client.h"

namespace tervalo {

// Compares each base table's rows in database with the rows that the archive's INSERT statements
// held (counter) and, when given, with the counts that the archive's manifest keeps, printing one
// line per table; true when every count matches.
bool compareCounts(const SqlClient& mysql, const QString& database, const InsertCounter& counter,
                   const ArchiveManifest* manifest = nullptr);

// "Restaurado em 41 s (7,3 MiB/s)": how long restoring bytes took, the figure to plan a recovery on.
QString restoreTimeLine(std::uint64_t bytes, double seconds);

// "Novo dump do ensaio em 3,2 s": how long the drill's own dump, for the content check, took.
QString redumpTimeLine(double seconds);

}  // namespace tervalo
