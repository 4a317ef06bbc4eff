#pragma once

#include <QString>

#include "archive/zip_writer.h"
#include "backup/dump_command.h"
#include "dump/archive_manifest.h"

namespace tervalo {

// The one way a dump becomes an archive of this program, for the nightly run and for the undo
// archive that a restore writes first: the dump run and checked, then archived with its manifest.

// A manifest begun as a dump starts: this program's version and the moment; the caller adds what
// the server says of itself.
ArchiveManifest beginManifest();

// Runs the dump of options into dumpFile and checks that mysqldump finished it, noting in manifest
// the client that wrote it and whether the snapshot was consistent. Throws Failure ("O dump está
// incompleto" for one cut short), Interrupted.
void dumpChecked(DumpRunner& runner, const QString& dumpFile, const DumpOptions& options,
                 ArchiveManifest& manifest);

// Archives dumpFile at archive with the archive writer (options: threads, progress, stop,
// notices), counting each table's rows in the bytes the compression reads (the dump is read once),
// and writes manifest, completed with the end moment, the dump's size, CRC-32 and counts, as the
// archive's comment. manifest is then what the archive says. Throws as Zip does.
void archiveWithManifest(const QString& dumpFile, const QString& archive, ZipOptions options,
                         ArchiveManifest& manifest);

}  // namespace tervalo
