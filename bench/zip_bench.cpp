// Archives one file with the backup's archive writer, for bench/zip_bench.sh to time:
//   zip_bench FILE ARCHIVE     Zip, read-back included
//   zip_bench --read ARCHIVE   the read-back alone: inflates the entry and checks CRC-32 and size
//   zip_bench --manifest FILE ARCHIVE   Zip as the backup run calls it: the rows counted from the
//                                       bytes it reads and the manifest written as the comment
//   zip_bench --manifest --started SECONDS FILE ARCHIVE
//                                       the same for a dump made with --master-data=2: the manifest
//                                       also holds the dump's binary log coordinates, as a backup
//                                       with PONTO_NO_TEMPO=S writes them, and the run's start at
//                                       SECONDS since the epoch (taken before the dump began)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include "archive/archive_reader.h"
#include "archive/zip_writer.h"
#include "backup/dump_command.h"
#include "dump/archive_manifest.h"
#include "dump/binlog_coordinates.h"
#include "dump/dump_row_counter.h"
#include "platform/failure.h"

namespace {

// "10.11.19-MariaDB-0+deb12u1" of the dump's "-- Server version\t..." line, as SELECT VERSION()
// gives it to a backup run; empty when the head has no such line.
QString dumpServerVersion(const QString& dumpFile) {
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.read(4096).split('\n')) {
        if (line.startsWith("-- Server version")) return QString::fromUtf8(line.mid(17).trimmed());
    }
    return {};
}

// What BackupRun::compress adds to the archive step: the counter fed by the read, the manifest;
// with started, the run's start and the coordinates that the dump's head and tail hold.
void zipWithManifest(const QString& source, const QString& archive, const std::optional<QDateTime>& started) {
    std::optional<tervalo::BinlogCoordinates> binlog;
    if (started) {
        binlog = tervalo::readDumpBinlogCoordinates(source);
        if (!binlog)
            throw tervalo::Failure(QStringLiteral("O dump não traz as coordenadas dos logs binários"));
        // The server's clock before the dump, so the snapshot lies at or after it.
        binlog->snapshotUtc = tervalo::snapshotText(started->toUTC());
    }
    tervalo::DumpRowCounter counter;
    // The versions a backup run records, which the drill's content check compares with its own.
    const QString serverVersion = dumpServerVersion(source);
    const QString clientLine = tervalo::dumpClientLine(source);
    tervalo::ZipOptions options;
    options.observeSource = [&counter](const char* data, std::size_t size) { counter.feed(data, size); };
    options.comment = [&](std::uint64_t size, std::uint32_t crc) {
        counter.finish();
        tervalo::ArchiveManifest manifest;
        manifest.database = QStringLiteral("erp");
        manifest.serverVersion = serverVersion;
        manifest.dumpClientVersion = clientLine;
        // A manifest that a drill reads needs both moments.
        manifest.started = tervalo::manifestMoment(started.value_or(QDateTime::currentDateTime()));
        manifest.ended = tervalo::manifestMoment(QDateTime::currentDateTime());
        if (started) {
            manifest.consistentSnapshot = true;
            manifest.binlog = binlog;
        }
        manifest.dumpSize = size;
        manifest.dumpCrc32 = crc;
        manifest.tables = counter.tableRows();
        for (const tervalo::TableRows& t : manifest.tables) manifest.totalRows += t.rows;
        return tervalo::manifestJson(manifest);
    };
    tervalo::Zip(source, archive, options);
}

}  // namespace

int main(int argc, char** argv) {
    const bool manifest = argc >= 4 && std::strcmp(argv[1], "--manifest") == 0;
    const bool started = manifest && argc == 6 && std::strcmp(argv[2], "--started") == 0;
    if ((argc != 3 && !manifest) || (manifest && argc != 4 && !started)) {
        std::fprintf(stderr,
                     "usage: zip_bench FILE ARCHIVE | zip_bench --read ARCHIVE | "
                     "zip_bench --manifest [--started SECONDS] FILE ARCHIVE\n");
        return 2;
    }
    try {
        if (manifest) {
            std::optional<QDateTime> start;
            if (started) start = QDateTime::fromSecsSinceEpoch(std::atoll(argv[3]));
            zipWithManifest(QString::fromLocal8Bit(argv[argc - 2]), QString::fromLocal8Bit(argv[argc - 1]),
                            start);
        } else if (std::strcmp(argv[1], "--read") == 0) {
            tervalo::ArchiveReader reader(QString::fromLocal8Bit(argv[2]));
            reader.extract([](const unsigned char*, std::size_t) {});
        } else {
            tervalo::Zip(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        }
    } catch (const tervalo::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
