/*
 * Archives a sparse source just over 4 GiB on 1, 2 and 4 threads, then checks the single entry
 * with unzip and with the Python report. The entry must need ZIP64 in both headers, keep the exact
 * content and size, carry the UTF-8 flag and the deflate method, and store the local time rounded
 * to an even second. The zone is set to a fixed UTC-3 before anything else, so the expected date
 * and time do not depend on the machine. Every pass writes to the same archive name, and the final
 * folder listing shows that only the archive and the source remain.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "archive/zip_writer.h"
#include "tests/archive/zip_headers.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// A dump past 4 GiB needs ZIP64; a sparse file keeps the real disk use to a few megabytes
// (the archive of the zeros is about 4 MB) and the folder goes away even when a check fails.
TEST(ZipLarge, EntryOfMoreThanFourGibibytes) {
    ::setenv("TZ", "BRT3", 1);
    ::tzset();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("backup.sql"));
    const QByteArray head = QStringLiteral("-- Cópia de segurança do banco erp\n").toUtf8();
    const QByteArray tail("\n-- Dump completed on 2024-03-15 14:27:39\n");
    // 4 GiB plus 4096 bytes plus the tail gives a size that does not fit in 32 bits, which forces
    // the 64-bit size fields.
    const std::int64_t size = (std::int64_t(4) << 30) + 4096 + tail.size();
    {
        const int fd = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, head.constData(), head.size(), 0), head.size());
        // ftruncate extends the file without writing, leaving a hole that reads as zeros. The head
        // is written first at offset 0 and the tail last at the very end, so the content check
        // also covers the final bytes.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, tail.constData(), tail.size(), size - tail.size()), tail.size());
        ::close(fd);
    }
    // In the UTC-3 zone this is 14:27:39 local time, an odd second, which the headers are expected
    // to hold as 38 below.
    const std::time_t writtenAt = 1710523659;
    setModificationTime(source, writtenAt);
    // The stream is cut into pieces compressed on this many threads and joined into one.
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ZipOptions options;
        options.threads = threads;
        // The same name is used on every pass, so each Zip call replaces the archive written by
        // the previous thread count.
        const QString archive = dir.filePath(QStringLiteral("Loja_1234_20240315.zip"));

        ASSERT_TRUE(Zip(source, archive, options));

        EXPECT_EQ(unzipTest(archive), 0);
        const QJsonObject report = inspectArchive(archive, source);
        EXPECT_EQ(report[QStringLiteral("names")].toArray(), QJsonArray{QStringLiteral("backup.sql")});
        EXPECT_TRUE(report[QStringLiteral("testzip")].isNull());
        EXPECT_TRUE(report[QStringLiteral("same_content")].toBool());
        // Read as a 64-bit integer, so a size cut to 32 bits would show up as a mismatch here.
        EXPECT_EQ(report[QStringLiteral("central")][QStringLiteral("size")].toInteger(), size);
        for (const QString& header : {QStringLiteral("central"), QStringLiteral("local")}) {
            SCOPED_TRACE(header.toStdString());
            const QJsonObject h = report[header].toObject();
            // 0x0800 is the zip general-purpose flag bit that marks the name as UTF-8.
            EXPECT_EQ(h[QStringLiteral("flags")].toInt() & 0x0800, 0x0800);
            EXPECT_EQ(h[QStringLiteral("method")].toInt(), 8);
            EXPECT_EQ(h[QStringLiteral("date_time")].toArray(), QJsonArray({2024, 3, 15, 14, 27, 38}));
            EXPECT_TRUE(h[QStringLiteral("zip64")].toBool());
        }
        // 45 is the "version needed to extract" that the zip format requires for ZIP64 entries.
        EXPECT_EQ(report[QStringLiteral("local")][QStringLiteral("version_needed")].toInt(), 45);
        EXPECT_EQ(folderEntries(dir.path()),
                  QStringList({QStringLiteral("Loja_1234_20240315.zip"), QStringLiteral("backup.sql")}));
    }
}

}  // namespace
