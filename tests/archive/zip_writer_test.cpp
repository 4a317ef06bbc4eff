/*
 * Tests the one-entry archive that Zip writes from a single source file. The tests cover the entry
 * name, both headers, the local DOS time, the end-record comment, the source observer, and what a
 * failure leaves on disk. A fixture sets a fixed UTC-3 zone once for the whole suite and gives
 * each test a fresh temporary folder. Results are checked with unzip, with Python's zipfile
 * through the shared helpers, and with ArchiveReader. Failing runs must throw Failure with an
 * exact message and leave the folder exactly as they found it.
 */
#include "archive/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "platform/failure.h"
#include "tests/archive/zip_headers.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// 2024-03-15 17:27:39 UTC: 14:27:39 in the fixed zone UTC-3 set below, an odd second.
constexpr std::time_t kWrittenAt = 1710523659;

// Accented letters, "nº" and an en dash make sure that multi-byte UTF-8 content must come back
// unchanged. rows sets the length.
QByteArray sqlText(int rows) {
    QByteArray text = QStringLiteral(
                          "-- Cópia de segurança do banco erp\n"
                          "CREATE TABLE `clientes` (`id` int, `nome` varchar(80), `cidade` varchar(40));\n")
                          .toUtf8();
    for (int i = 0; i < rows; ++i) {
        text +=
            QStringLiteral("INSERT INTO `clientes` VALUES (%1,'João Conceição nº %1','São Paulo – Ação');\n")
                .arg(i)
                .toUtf8();
    }
    return text;
}

// Text with stretches of random bytes: crosses the read block and the piece size many times,
// with a size that is a multiple of neither.
QByteArray mixedContent() {
    std::mt19937 random(42);
    QByteArray data;
    // Each round adds 50 SQL rows and then 40000 random bytes, so compressible and incompressible
    // stretches alternate until the data passes 3 MiB plus 12345 bytes.
    while (data.size() < 3 * 1024 * 1024 + 12345) {
        data += sqlText(50);
        for (int i = 0; i < 40000; ++i) data.append(char(random()));
    }
    return data;
}

class ZipWriter : public ::testing::Test {
protected:
    // Setting the zone through the environment affects the whole test process from then on.
    static void SetUpTestSuite() {
        // A zone other than UTC, without daylight saving, shows whether the local time is stored.
        ::setenv("TZ", "BRT3", 1);
        ::tzset();
    }

    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The file is closed before its time is set, so no later flush can overwrite the chosen
    // modification time.
    QString writeFile(const QString& name, const QByteArray& content, std::time_t when = kWrittenAt) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        setModificationTime(file.fileName(), when);
        return file.fileName();
    }

    QTemporaryDir dir_;
};

TEST_F(ZipWriter, StoresTheFileAsItsOneEntry) {
    struct Row {
        const char* label;
        QString fileName;
        QByteArray content;
        std::time_t writtenAt;
    };
    // The last row uses a time one year after the Unix epoch, before the DOS format's range, so
    // the expected time comes out clamped.
    const Row rows[] = {
        {"dump with accents", QStringLiteral("backup.sql"), sqlText(60), kWrittenAt},
        {"empty file", QStringLiteral("backup.sql"), QByteArray(), kWrittenAt},
        {"name outside ASCII", QStringLiteral("cópia de segurança.sql"), sqlText(3), kWrittenAt},
        {"several blocks, partly incompressible", QStringLiteral("backup.sql"), mixedContent(), kWrittenAt},
        {"written before 1980", QStringLiteral("backup.sql"), sqlText(3), std::time_t(86400 * 365)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A folder of its own for each row, so the final listing can only show this row's archive
        // and source.
        QTemporaryDir folder;
        const QString source = folder.filePath(row.fileName);
        {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        setModificationTime(source, row.writtenAt);
        const QString archive = folder.filePath(QStringLiteral("Loja_1234_20240315.zip"));

        EXPECT_TRUE(Zip(source, archive));

        EXPECT_EQ(unzipTest(archive), 0);
        const QJsonObject report = inspectArchive(archive, source);
        EXPECT_EQ(report[QStringLiteral("names")].toArray(), QJsonArray{row.fileName});
        EXPECT_TRUE(report[QStringLiteral("testzip")].isNull());
        EXPECT_TRUE(report[QStringLiteral("same_content")].toBool());
        const QJsonArray expectedTime = expectedDosDateTime(row.writtenAt);
        for (const QString& header : {QStringLiteral("central"), QStringLiteral("local")}) {
            SCOPED_TRACE(header.toStdString());
            const QJsonObject h = report[header].toObject();
            // The UTF-8 flag must be set even when the name is pure ASCII.
            EXPECT_EQ(h[QStringLiteral("flags")].toInt() & 0x0800, 0x0800);
            EXPECT_EQ(h[QStringLiteral("method")].toInt(), 8);
            EXPECT_EQ(h[QStringLiteral("date_time")].toArray(), expectedTime);
            // Entries this small must not carry ZIP64 records.
            EXPECT_FALSE(h[QStringLiteral("zip64")].toBool());
        }
        // The local header must hold the same name as the file, non-ASCII letters included.
        EXPECT_EQ(report[QStringLiteral("local")][QStringLiteral("name")].toString(), row.fileName);
        EXPECT_EQ(folderEntries(folder.path()), QStringList({QFileInfo(archive).fileName(), row.fileName}));
    }
}

// The comment is asked for with what was read, and lands in the end record where `unzip -z` and
// zipfile find it; the observer sees every byte of the source, in order, across many blocks.
TEST_F(ZipWriter, CommentAndObserverSeeWhatWasRead) {
    const QByteArray content = mixedContent();
    const QString source = writeFile(QStringLiteral("backup.sql"), content);
    const QString archive = path(QStringLiteral("Loja_1234_20240315.zip"));
    QByteArray observed;
    std::uint64_t commentSize = 0;
    std::uint32_t commentCrc = 0;
    ZipOptions options;
    options.threads = 2;
    // The observer must see every byte in order, even with two threads, and the comment callback
    // receives the size and CRC-32 of what was read. Both are compared below against the file
    // itself.
    options.observeSource = [&](const char* data, std::size_t size) {
        observed.append(data, qsizetype(size));
    };
    options.comment = [&](std::uint64_t size, std::uint32_t crc) {
        commentSize = size;
        commentCrc = crc;
        // The returned bytes become the end-record comment. This one is JSON with a non-ASCII key.
        return QStringLiteral("{\"banco\":\"erp\",\"versão\":1}").toUtf8();
    };

    ASSERT_TRUE(Zip(source, archive, options));

    EXPECT_EQ(observed, content);
    EXPECT_EQ(commentSize, std::uint64_t(content.size()));
    EXPECT_EQ(commentCrc, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.constData()),
                                              uInt(content.size()))));
    EXPECT_EQ(unzipTest(archive), 0);
    const QJsonObject report = inspectArchive(archive, source);
    EXPECT_TRUE(report[QStringLiteral("same_content")].toBool());
    EXPECT_EQ(report[QStringLiteral("comment")].toString(),
              QStringLiteral("{\"banco\":\"erp\",\"versão\":1}"));
    // `unzip -z` prints the archive comment, a second reader besides zipfile and ArchiveReader.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-z"), archive});
    ASSERT_TRUE(unzip.waitForFinished(-1));
    EXPECT_TRUE(unzip.readAllStandardOutput().contains("{\"banco\":\"erp\""));
    EXPECT_EQ(ArchiveReader(archive).comment(), QStringLiteral("{\"banco\":\"erp\",\"versão\":1}").toUtf8());
}

// A comment past the end record's 16-bit length fails the archive and leaves no file.
TEST_F(ZipWriter, CommentPastItsLimitFails) {
    const QString source = writeFile(QStringLiteral("backup.sql"), sqlText(5));
    const QString archive = path(QStringLiteral("Loja_1234_20240315.zip"));
    ZipOptions options;
    // 65536 is one past the 16-bit maximum of 65535, so Zip must throw, and no archive may exist,
    // since none existed before.
    options.comment = [](std::uint64_t, std::uint32_t) { return QByteArray(65536, 'x'); };
    EXPECT_THROW(Zip(source, archive, options), Failure);
    EXPECT_FALSE(QFileInfo::exists(archive));
    // Exactly 65535 bytes fits, and must be stored and read back whole.
    options.comment = [](std::uint64_t, std::uint32_t) { return QByteArray(65535, 'x'); };
    ASSERT_TRUE(Zip(source, archive, options));
    EXPECT_EQ(unzipTest(archive), 0);
    EXPECT_EQ(ArchiveReader(archive).comment().size(), 65535);
}

TEST_F(ZipWriter, TimeIsTheLocalTimeRoundedDownToEvenSeconds) {
    // Built by hand so that a slip in the shared expectation helper cannot hide one here.
    const QString source = writeFile(QStringLiteral("backup.sql"), sqlText(2));
    // kWrittenAt falls on second 39, so the expected value, written out by hand, is 38.
    ASSERT_TRUE(Zip(source, path(QStringLiteral("a.zip"))));
    const QJsonObject report = inspectArchive(path(QStringLiteral("a.zip")));
    EXPECT_EQ(report[QStringLiteral("central")][QStringLiteral("date_time")].toArray(),
              QJsonArray({2024, 3, 15, 14, 27, 38}));
}

TEST_F(ZipWriter, ReplacesAnEarlierArchiveOfTheSameName) {
    const QString source = writeFile(QStringLiteral("backup.sql"), sqlText(10));
    // The earlier archive is created with writeFile, then replaced by a real archive under the
    // same name.
    const QString archive =
        writeFile(QStringLiteral("Loja_1234_20240315.zip"), QByteArray("archive of this morning"));

    EXPECT_TRUE(Zip(source, archive));

    EXPECT_EQ(unzipTest(archive), 0);
    EXPECT_TRUE(inspectArchive(archive, source)[QStringLiteral("same_content")].toBool());
    // Only the archive and the source remain: no temporary file is left beside the replaced
    // archive.
    EXPECT_EQ(folderEntries(dir_.path()),
              QStringList({QStringLiteral("Loja_1234_20240315.zip"), QStringLiteral("backup.sql")}));
}

TEST_F(ZipWriter, FailureLeavesNoPartialFileAndTheEarlierArchiveUntouched) {
    const QString source = writeFile(QStringLiteral("backup.sql"), sqlText(10));
    const QString archive = path(QStringLiteral("Loja_1234_20240315.zip"));
    // A folder named like a dump serves as a source that opens but cannot be read, and a regular
    // file named arquivo serves as a parent folder that is not a folder.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("pasta.sql")));
    writeFile(QStringLiteral("arquivo"), QByteArray("not a folder"));
    struct Row {
        const char* label;
        QString files;
        QString zipName;
        QString message;
    };
    const QString missing = path(QStringLiteral("ausente.sql"));
    const QString folderSource = path(QStringLiteral("pasta.sql"));
    const QString inMissingFolder = path(QStringLiteral("backup/x.zip"));
    const QString underFile = path(QStringLiteral("arquivo/x.zip"));
    // A name with an embedded NUL is expected to be refused with "Invalid argument" rather than
    // created under its part before the NUL.
    const QString withNul =
        path(QStringLiteral("Loja")) + QChar(u'\0') + QStringLiteral("_1234_20240315.zip");
    const Row rows[] = {
        {"missing source", missing, archive,
         QStringLiteral("Não foi possível ler ") + missing + QStringLiteral(": No such file or directory")},
        // opened, then refused on the first read: the temporary archive already exists here
        {"source is a folder", folderSource, archive,
         QStringLiteral("Não foi possível ler ") + folderSource + QStringLiteral(": Is a directory")},
        {"destination folder missing", source, inMissingFolder,
         QStringLiteral("Não foi possível criar ") + inMissingFolder +
             QStringLiteral(": No such file or directory")},
        {"destination folder is a file", source, underFile,
         QStringLiteral("Não foi possível criar ") + underFile + QStringLiteral(": Not a directory")},
        // would otherwise be written as "Loja"
        {"NUL in the name", source, withNul,
         QStringLiteral("Não foi possível criar ") + withNul + QStringLiteral(": Invalid argument")},
    };
    const QByteArray earlier("archive of this morning");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The earlier archive is restored before each row and the listing is taken afterwards, so
        // every row must leave the folder exactly as it found it.
        writeFile(QStringLiteral("Loja_1234_20240315.zip"), earlier);
        const QStringList before = folderEntries(dir_.path());
        try {
            Zip(row.files, row.zipName);
            ADD_FAILURE() << "Zip returned";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message(), row.message);
        }
        EXPECT_EQ(folderEntries(dir_.path()), before);
        QFile kept(archive);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), earlier);
    }
}

TEST_F(ZipWriter, UnwritableFolderFails) {
    // The superuser ignores folder permission bits, so the refusal cannot be shown when running as
    // root.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into any folder";
    const QString source = writeFile(QStringLiteral("backup.sql"), sqlText(10));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("backup")));
    const QString folder = path(QStringLiteral("backup"));
    // 0555 takes away write permission, so the archive cannot be created inside the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QString archive = folder + QStringLiteral("/x.zip");
    try {
        Zip(source, archive);
        ADD_FAILURE() << "Zip returned";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Não foi possível criar ") + archive +
                                         QStringLiteral(": Permission denied"));
    }
    // Nothing may have been created inside. The permissions are then restored so that the
    // temporary folder can be removed.
    EXPECT_TRUE(folderEntries(folder).isEmpty());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

}  // namespace
