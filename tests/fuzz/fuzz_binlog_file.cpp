// Reads arbitrary bytes as a file of the binary log archive (backup/binlog/, which anyone who can
// write the folder may change) and as the follower's state file. Anything may be refused, nothing
// may crash; what a scan keeps lies within the file, after its head.
#include <cstddef>
#include <cstdint>

#include <QFile>
#include <QTemporaryDir>

#include "binlog/binlog_archive.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    const QString dir = folder.path() + u'/';
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& name :
         {QStringLiteral("00000001_binlog.000001_4.parcial"), QStringLiteral("estado.json")}) {
        QFile file(dir + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(input);
    }
    const QString path = dir + QStringLiteral("00000001_binlog.000001_4.parcial");
    const tervalo::binlog::FileScan scan = tervalo::binlog::scanArchivedFile(path, 4, 120);
    tervalo::fuzz::check(scan.wholeSize <= size, "a scan keeps bytes past the file's end");
    tervalo::fuzz::check(!scan.validHead || (scan.headSize >= 4 && scan.headSize <= scan.wholeSize),
                         "a scan's whole part starts before its head ends");
    tervalo::fuzz::check(!scan.foundOffset || *scan.foundOffset <= scan.wholeSize,
                         "a position is found past the whole part of the file");
    tervalo::binlog::readFollowerState(dir);
    tervalo::binlog::archivedRangeFrom(dir, QStringLiteral("binlog.000001"), 120);
    return 0;
}
