// Archives one file with the backup's archive writer, for bench/zip_bench.sh to time:
//   zip_bench FILE ARCHIVE     Zip, read-back included
//   zip_bench --read ARCHIVE   the read-back alone: inflates the entry and checks CRC-32 and size
//   zip_bench --manifest FILE ARCHIVE   Zip as the backup run calls it: the rows counted from the
//                                       bytes it reads and the manifest written as the comment
#include <cstdio>
#include <cstring>

#include <QString>

#include "archive/archive_manifest.h"
#include "archive/archive_reader.h"
#include "archive/zip_writer.h"
#include "backup/dump_row_counter.h"
#include "platform/failure.h"

namespace {

// What BackupRun::compress adds to the archive step: the counter fed by the read, the manifest.
void zipWithManifest(const QString& source, const QString& archive) {
    tervalo::DumpRowCounter counter;
    tervalo::ZipOptions options;
    options.observeSource = [&counter](const char* data, std::size_t size) { counter.feed(data, size); };
    options.comment = [&counter](std::uint64_t size, std::uint32_t crc) {
        counter.finish();
        tervalo::ArchiveManifest manifest;
        manifest.database = QStringLiteral("erp");
        manifest.dumpSize = size;
        manifest.dumpCrc32 = crc;
        for (const auto& [table, rows] : counter.rows()) {
            manifest.tables.push_back({table, rows});
            manifest.totalRows += rows;
        }
        return tervalo::manifestJson(manifest);
    };
    tervalo::Zip(source, archive, options);
}

}  // namespace

int main(int argc, char** argv) {
    const bool manifest = argc == 4 && std::strcmp(argv[1], "--manifest") == 0;
    if (argc != 3 && !manifest) {
        std::fprintf(stderr,
                     "usage: zip_bench FILE ARCHIVE | zip_bench --read ARCHIVE | "
                     "zip_bench --manifest FILE ARCHIVE\n");
        return 2;
    }
    try {
        if (manifest) {
            zipWithManifest(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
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
