/*
 * Turns a dump into an archive with its manifest. beginManifest stamps the format, the program
 * version and the start moment. dumpChecked runs the dump and refuses one that lacks mysqldump's
 * closing line. archiveWithManifest then zips the dump while counting rows in the bytes being
 * compressed, and completes the manifest inside the comment callback, which receives the dump's
 * size and CRC-32. The same manifest passes through all three calls.
 */
#include "backup/dump_archive.h"

#include <cstdint>
#include <optional>

#include <QDateTime>

#include "dump/dump_row_counter.h"
#include "platform/failure.h"
#include "platform/program_folder.h"

namespace tervalo {

ArchiveManifest beginManifest() {
    ArchiveManifest manifest;
    manifest.format = kManifestFormat;
    manifest.programVersion = programVersion();
    manifest.started = manifestMoment(QDateTime::currentDateTime());
    return manifest;
}

void dumpChecked(DumpRunner& runner, const QString& dumpFile, const DumpOptions& options,
                 ArchiveManifest& manifest) {
    manifest.consistentSnapshot = options.singleTransaction;
    runner.runDump(dumpFile, options);
    // The client line is read only after this check, so a cut-short dump never records one.
    if (!dumpLooksComplete(dumpFile)) throw Failure(QStringLiteral("O dump está incompleto"));
    manifest.dumpClientVersion = dumpClientLine(dumpFile);
}

void archiveWithManifest(const QString& dumpFile, const QString& archive, ZipOptions options,
                         ArchiveManifest& manifest) {
    DumpRowCounter counter;
    options.observeSource = [&counter](const char* data, std::size_t size) { counter.feed(data, size); };
    options.comment = [&](std::uint64_t size, std::uint32_t crc) {
        counter.finish();
        manifest.ended = manifestMoment(QDateTime::currentDateTime());
        manifest.dumpSize = size;
        manifest.dumpCrc32 = crc;
        manifest.tables = counter.tableRows();
        // Reset before summing: tables of 3 and 5 rows give 8.
        manifest.totalRows = 0;
        for (const TableRows& t : manifest.tables) manifest.totalRows += t.rows;
        const QByteArray json = manifestJson(manifest);
        // What the archive says is what later readers (the next run's comparison) see.
        if (const std::optional<ArchiveManifest> written = parseManifest(json)) manifest = *written;
        return json;
    };
    Zip(dumpFile, archive, options);
}

}  // namespace tervalo
