#pragma once

#include <QDateTime>
#include <QString>

#include "backup/dump_command.h"
#include "dump/archive_manifest.h"
#include "platform/mysql_connection.h"
#include "platform/run_system.h"

namespace tervalo {

// The undo archive's path: programFolder + "backup/<database>_antes_da_restauracao_<yyyymmdd_hhmmss>.zip",
// with every character of the name that is not a letter, a digit, "_" or "-" written as "_", so no
// name can lead the file out of backup/.
QString undoArchivePath(const QString& programFolder, const QString& database, const QDateTime& when);

// Writes an archive of database as the nightly backup does (mysqldump with options, the archive
// writer with its read-back, the manifest in its comment) at path, creating backup/ when it is missing.
// Whatever options say, the dump holds the routines, events and triggers. The plain dump is removed on every
// way out. Throws Failure when no good archive was written (a user that may not read a routine or the events
// among them), Interrupted on a stop signal through system.
void writeUndoArchive(const ConnectionSettings& settings, const QString& database, const QString& path,
                      const DumpOptions& options, RunSystem& system);

// Archives dumpFile at archive with the program's archive writer (read-back included), with a
// progress line on a terminal; a stop signal through system ends it. With manifest, as a nightly
// archive: the rows counted and manifest completed into the comment. Throws Failure, Interrupted.
void archiveDumpFile(const QString& dumpFile, const QString& archive, RunSystem& system,
                     ArchiveManifest* manifest = nullptr);

// The shell command that puts an archive back into database ("'" quoted values).
QString restoreCommand(const QString& program, const QString& programFolder, const QString& database,
                       bool live, const QString& archive);

}  // namespace tervalo
