// The archive written on several threads: one deflate stream from pieces, read by independent
// inflaters, and the read-back that refuses a bad stream before the archive takes its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "archive/parallel_deflate.h"
#include "archive/zip_writer.h"
#include "platform/failure.h"
#include "platform/stop_signals.h"
#include "tests/archive/zip_headers.h"
#include "tests/support/files.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// Sizes below are built from the piece size plus small remainders. This places the data exactly on
// a piece edge, one byte past it, or across many pieces.
constexpr std::size_t kPiece = kDeflatePieceSize;

// Options that compress on this many threads.
ZipOptions onThreads(int threads) {
    // Only the thread count differs from the default options.
    ZipOptions options;
    options.threads = threads;
    return options;
}

// Seams that pass every compressed piece through filter.
DeflateSeams filtered(const PieceFilter& filter) {
    // Seams whose only change is the filter, which receives each compressed piece by index, with a
    // last-piece flag, and may change its bytes.
    DeflateSeams seams;
    seams.pieceFilter = filter;
    return seams;
}

QByteArray randomBytes(std::size_t size, unsigned seed) {
    // The seed makes the bytes the same on every run. Random bytes barely compress, so the pieces
    // stay close to their input size.
    std::mt19937 random(seed);
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    for (char& c : data) c = char(random());
    return data;
}

// mysqldump's extended INSERT lines with Portuguese text: what the archive holds in real use.
QByteArray sqlDump(std::size_t size) {
    // The fixed seed makes the dump the same on every run, so any failure can be reproduced.
    std::mt19937 random(2024);
    const char* names[] = {"João Conceição", "Maria Gonçalves", "Antônio Araújo", "Lúcia Simões"};
    const char* cities[] = {"São Paulo", "Goiânia", "Florianópolis", "Maceió", "Niterói"};
    QByteArray text("-- MariaDB dump 10.19\n/*!40101 SET NAMES utf8mb4 */;\nLOCK TABLES `pedidos` WRITE;\n");
    int id = 0;
    while (std::size_t(text.size()) < size) {
        text += "INSERT INTO `pedidos` VALUES ";
        // Each INSERT holds 400 rows joined by commas. The comma after the last row is chopped and
        // replaced with ";\n".
        for (int row = 0; row < 400; ++row) {
            text += QStringLiteral("(%1,'%2','%3',%4.%5,'2024-%6-%7'),")
                        .arg(++id)
                        .arg(QString::fromUtf8(names[random() % 4]), QString::fromUtf8(cities[random() % 5]))
                        .arg(random() % 10000)
                        .arg(random() % 100, 2, 10, QLatin1Char('0'))
                        .arg(random() % 12 + 1, 2, 10, QLatin1Char('0'))
                        .arg(random() % 28 + 1, 2, 10, QLatin1Char('0'))
                        .toUtf8();
        }
        text.chop(1);
        text += ";\n";
    }
    // Truncated to the exact size even in the middle of a row, so a row such as "exactly one
    // piece" really is kPiece bytes long.
    text.truncate(qsizetype(size));
    return text;
}

// The entry's raw deflate stream inflated by zlib in one inflate call sequence, as one stream.
QByteArray inflateWithZlib(const QString& archive) {
    // ArchiveReader supplies the offset where the entry's data starts and its compressed length.
    // Exactly those bytes are handed to zlib, with nothing from the headers around them.
    ArchiveReader reader(archive);
    QFile file(archive);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek(qint64(reader.entry().dataOffset));
    const QByteArray stream = file.read(qint64(reader.entry().compressedSize));
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    QByteArray out;
    std::vector<unsigned char> buffer(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    int result = Z_OK;
    // inflate returns Z_STREAM_END at the first final block and Z_BUF_ERROR when the input runs
    // out before one. Any result other than Z_OK ends the loop, and the two checks below tell
    // these cases apart.
    while (result == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size() - z.avail_out));
    }
    EXPECT_EQ(result, Z_STREAM_END);
    // Input left over means that a final block came before the end of the data, as it would if a
    // piece's final bit had been kept at a seam.
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&z);
    return out;
}

// Each test gets its own temporary folder, removed along with the fixture. The source always has
// the same name, so each writeSource replaces the previous one.
class ZipPieces : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Truncate, so that shorter content does not leave the tail of a longer earlier file behind.
    QString writeSource(const QByteArray& content) {
        const QString path = dir_.filePath(QStringLiteral("backup.sql"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }
    QString archivePath() const { return dir_.filePath(QStringLiteral("Loja_1234_20240315.zip")); }

    QTemporaryDir dir_;
};

TEST_F(ZipPieces, OneStreamThatEveryInflaterReadsAsOne) {
    struct Row {
        const char* label;
        QByteArray content;
    };
    // The rows cover no data, one byte, an exact piece edge and one byte past it, zeros that
    // compress very well across many pieces, random bytes, and a realistic dump.
    const Row rows[] = {
        {"empty file", QByteArray()},
        {"one byte", QByteArray("x")},
        {"exactly one piece", sqlDump(kPiece)},
        {"one piece and one byte", sqlDump(kPiece + 1)},
        {"zeros across many pieces", QByteArray(qsizetype(9 * kPiece + 4321), '\0')},
        {"random bytes", randomBytes(3 * kPiece + 7, 7)},
        {"SQL dump", sqlDump(6 * kPiece + 99)},
    };
    for (const Row& row : rows) {
        const QString source = writeSource(row.content);
        for (int threads : {1, 2, 4}) {
            SCOPED_TRACE(std::string(row.label) + ", threads " + std::to_string(threads));
            // The archive name is the same on every pass, so each Zip call replaces the previous
            // archive.
            ASSERT_TRUE(Zip(source, archivePath(), onThreads(threads)));
            // Three independent readers must agree: unzip, Python's zipfile through the report,
            // and zlib reading the stream as one.
            EXPECT_EQ(unzipTest(archivePath()), 0);
            EXPECT_TRUE(inspectArchive(archivePath(), source)[QStringLiteral("same_content")].toBool());
            EXPECT_TRUE(inflateWithZlib(archivePath()) == row.content);
        }
    }
}

TEST_F(ZipPieces, CompressesAsWellAsOneZlibStream) {
    const QByteArray dump = sqlDump(8 * kPiece);
    ASSERT_TRUE(Zip(writeSource(dump), archivePath()));
    // compressBound gives the worst case. compress2 then shrinks zlibSize to the real length of
    // its level-6 zlib-format output, which is the yardstick for the piece-wise raw stream.
    uLongf zlibSize = compressBound(uLong(dump.size()));
    std::vector<Bytef> zlibOut(zlibSize);
    ASSERT_EQ(compress2(zlibOut.data(), &zlibSize, reinterpret_cast<const Bytef*>(dump.constData()),
                        uLong(dump.size()), 6),
              Z_OK);
    // The zlib stream carries 6 bytes of header and trailer that the raw stream does not.
    EXPECT_LE(ArchiveReader(archivePath()).entry().compressedSize, zlibSize - 6);
}

TEST_F(ZipPieces, ReadBackRefusesABadStreamAndKeepsTheEarlierArchive) {
    struct Row {
        const char* label;
        PieceFilter filter;
    };
    const Row rows[] = {
        {"one byte changed",
         [](std::uint64_t index, bool, std::vector<unsigned char>& bytes) {
             // Changes one byte in the middle of the second piece (index 1). 0x5A flips several of
             // its bits.
             if (index == 1) bytes[bytes.size() / 2] ^= 0x5A;
         }},
        {"last piece dropped",
         [](std::uint64_t, bool last, std::vector<unsigned char>& bytes) {
             // Emptying the last piece leaves a stream with no final block.
             if (last) bytes.clear();
         }},
    };
    const QString source = writeSource(sqlDump(3 * kPiece + 500));
    // The earlier archive is rewritten before each attempt. Finding it unchanged afterwards shows
    // that the new archive never took its name when the read-back failed.
    const QByteArray earlier("archive of this morning");
    for (const Row& row : rows) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(row.label) + ", threads " + std::to_string(threads));
            {
                QFile file(archivePath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(earlier);
            }
            try {
                // Zip must throw Failure, so reaching the next line is itself a failure.
                Zip(source, archivePath(), onThreads(threads), filtered(row.filter));
                ADD_FAILURE() << "Zip returned";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.message(), QStringLiteral("O arquivo compactado não confere com o dump"));
            }
            // Only the source and the earlier archive may remain: no temporary file from the
            // refused attempt.
            EXPECT_EQ(folderEntries(dir_.path()),
                      QStringList({QStringLiteral("Loja_1234_20240315.zip"), QStringLiteral("backup.sql")}));
            QFile kept(archivePath());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), earlier);
        }
    }
}

TEST_F(ZipPieces, ArchiveIsForItsOwnerOnlyWhateverTheUmask) {
    const QString source = writeSource(sqlDump(1000));
    // With umask 0, a file created with default permissions would be open to everyone, so 0600 can
    // only come from the writer choosing it. The umask is restored before any assertion can leave
    // the test early.
    const mode_t old = ::umask(0);
    const bool written = Zip(source, archivePath());
    ::umask(old);
    ASSERT_TRUE(written);
    EXPECT_EQ(modeOf(archivePath()), 0600);
}

TEST_F(ZipPieces, ProgressComesFromTheCallingThreadAndEndsAtTheSize) {
    const QByteArray dump = sqlDump(5 * kPiece + 3);
    const QString source = writeSource(dump);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        bool otherThread = false;
        const std::thread::id caller = std::this_thread::get_id();
        ZipOptions options;
        options.threads = threads;
        // Records each call and notes whether any call came from a thread other than the one
        // running the test.
        options.progress = [&](std::uint64_t read, std::uint64_t total) {
            otherThread = otherThread || std::this_thread::get_id() != caller;
            calls.emplace_back(read, total);
        };
        ASSERT_TRUE(Zip(source, archivePath(), options));
        EXPECT_FALSE(otherThread);
        ASSERT_FALSE(calls.empty());
        // The last call must report read and total both equal to the source size.
        EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t(dump.size()), std::uint64_t(dump.size())));
        // The read counts never go backwards from one call to the next.
        for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
    }
}

// A dump that another process shortens or lengthens while it is compressed is not archived: the
// archive would hold a dump that was never checked, without its closing line when cut short.
TEST_F(ZipPieces, ADumpThatChangesWhileReadIsNotArchived) {
    struct Row {
        const char* label;
        std::function<void(const QString& path)> change;
    };
    // Far more pieces than are read ahead on 4 threads, so the change comes while reading goes on.
    const qint64 size = 20 * qint64(kPiece) + 123;
    // Shrinking cuts the file to 12 pieces, and growing appends one whole piece. Either way, the
    // size read no longer matches the size seen at the start.
    const Row rows[] = {
        {"shrinks",
         [](const QString& path) { ::truncate(QFile::encodeName(path).constData(), 12 * kPiece); }},
        {"grows",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(qsizetype(kPiece), 'x'));
         }},
    };
    const QByteArray dump = sqlDump(std::size_t(size));
    const QByteArray earlier("archive of this morning");
    for (const Row& row : rows) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(row.label) + ", threads " + std::to_string(threads));
            // Written again on each pass, because the previous row changed the file.
            const QString source = writeSource(dump);
            {
                QFile file(archivePath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(earlier);
            }
            DeflateSeams seams;
            // The change is made when piece 0 goes through the filter. With 20 pieces in the file,
            // most of it is still unread at that point.
            seams.pieceFilter = [&](std::uint64_t index, bool, std::vector<unsigned char>&) {
                if (index == 0) row.change(source);
            };
            try {
                Zip(source, archivePath(), onThreads(threads), seams);
                ADD_FAILURE() << "Zip returned";
            } catch (const Failure& failure) {
                // Both shrinking and growing must end in this one message, with the earlier
                // archive kept below.
                EXPECT_EQ(failure.message(), QStringLiteral("O dump mudou durante a compactação"));
            }
            EXPECT_EQ(folderEntries(dir_.path()),
                      QStringList({QStringLiteral("Loja_1234_20240315.zip"), QStringLiteral("backup.sql")}));
            QFile kept(archivePath());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), earlier);
        }
    }
}

// A stop asked for while the pieces are read ends the compression at the next piece, on the calling
// thread; the earlier archive stays and no temporary file is left.
TEST_F(ZipPieces, StopEndsTheCompressionAndLeavesNothing) {
    const QString source = writeSource(sqlDump(10 * kPiece + 5));
    const QByteArray earlier("archive of this morning");
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        {
            QFile file(archivePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(earlier);
        }
        // checkStop throws Interrupted on its third call. The test demands exactly three calls, so
        // no further check may run once the stop has been thrown, and every call must come from
        // the calling thread.
        int checks = 0;
        bool otherThread = false;
        const std::thread::id caller = std::this_thread::get_id();
        ZipOptions options;
        options.threads = threads;
        options.checkStop = [&] {
            otherThread = otherThread || std::this_thread::get_id() != caller;
            if (++checks == 3) throw Interrupted{};
        };
        EXPECT_THROW(Zip(source, archivePath(), options), Interrupted);
        EXPECT_EQ(checks, 3);
        EXPECT_FALSE(otherThread);
        // The interrupted run leaves no temporary file, and the earlier archive keeps its content.
        EXPECT_EQ(folderEntries(dir_.path()),
                  QStringList({QStringLiteral("Loja_1234_20240315.zip"), QStringLiteral("backup.sql")}));
        QFile kept(archivePath());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), earlier);
    }
}

// Worker threads that the system refuses (a ulimit, an address-space limit) leave the whole
// compression to the calling thread, which says so once; the archive is the same.
TEST_F(ZipPieces, RefusedThreadsLeaveTheWorkToTheCallingThread) {
    const QByteArray dump = sqlDump(5 * kPiece + 77);
    const QString source = writeSource(dump);
    // With 0, the very first start is refused. With 2, two workers start and the third is refused,
    // so work already handed to running threads must still end up in a correct archive.
    for (const int startedBeforeRefusal : {0, 2}) {
        SCOPED_TRACE(startedBeforeRefusal);
        int starts = 0;
        QStringList lines;
        ZipOptions options;
        options.threads = 4;
        DeflateSeams seams;
        // Replaces thread creation. From start number startedBeforeRefusal on, it throws the same
        // error std::thread throws when the system cannot create a thread.
        seams.startThread = [&](std::function<void()> work) {
            if (starts++ >= startedBeforeRefusal)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(work));
        };
        options.notice = [&](const QString& line) { lines.append(line); };
        ASSERT_TRUE(Zip(source, archivePath(), options, seams));
        // Exactly one notice, however many starts fail.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(
            lines[0].startsWith(QStringLiteral("Não foi possível iniciar as threads de compactação (")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("); compactando em uma só thread")));
        // Despite the refusals, the archive inflates to exactly the dump.
        EXPECT_TRUE(inflateWithZlib(archivePath()) == dump);
    }
}

// The peak resident memory of a child process that runs `work`, in KiB.
long peakMemoryKiB(const std::function<void()>& work) {
    // The work runs in a forked child, so its peak memory is measured on its own through wait4's
    // rusage. On Linux, ru_maxrss is given in KiB.
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    // Returns -1 if fork or wait fails, or if the child dies or exits with a nonzero code. The
    // caller's greater-than-zero assertions catch this.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// Whatever the number of threads asked for, the pieces in flight stay within a bound: 256
// threads once held two pieces each.
TEST(ParallelDeflate, MemoryStaysBoundedWhateverTheThreads) {
    // An empty child gives the baseline, so the difference isolates what deflateInPieces adds.
    const long baseline = peakMemoryKiB([] {});
    ASSERT_GT(baseline, 0);
    const long peak = peakMemoryKiB([] {
        const QByteArray block = sqlDump(kPiece);
        // 96 pieces of input, served by repeating one piece-sized block. Each read returns the
        // smallest of the buffer, what is left and the block size, and reaches 0 once nothing is
        // left.
        std::size_t left = 96 * kPiece;
        auto read = [&](unsigned char* buffer, std::size_t size) {
            const std::size_t n = std::min({size, left, std::size_t(block.size())});
            std::memcpy(buffer, block.constData(), n);
            left -= n;
            return n;
        };
        // 256 threads are asked for, and the output is discarded, so only the buffers in flight
        // count.
        deflateInPieces(
            read, [](const unsigned char*, std::size_t) {}, 256);
    });
    ASSERT_GT(peak, 0);
    // 64 * 1024 KiB is 64 MiB: the bound that the growth over the baseline must stay under.
    EXPECT_LT(peak - baseline, 64 * 1024) << "peak " << peak << " KiB, baseline " << baseline << " KiB";
}

// A failure while the workers run (the source or the archive) comes out of the call, after the
// workers have ended, whatever the number of threads.
TEST(ParallelDeflate, FailureOfReadOrWriteEndsTheCall) {
    const QByteArray data = sqlDump(12 * kPiece);
    struct Row {
        const char* label;
        std::size_t failingRead;
        std::size_t failingWrite;
    };
    // Each row gives the zero-based call count at which the read or the write throws. A count of 0
    // makes the very first write throw.
    const Row rows[] = {{"read fails", 5, 99}, {"write fails", 99, 3}, {"first write fails", 99, 0}};
    for (const Row& row : rows) {
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::string(row.label) + ", threads " + std::to_string(threads));
            std::size_t reads = 0, writes = 0, offset = 0;
            auto read = [&](unsigned char* buffer, std::size_t size) -> std::size_t {
                if (reads++ == row.failingRead) throw std::runtime_error("read");
                const std::size_t n = std::min(size, std::size_t(data.size()) - offset);
                std::memcpy(buffer, data.constData() + offset, n);
                offset += n;
                return n;
            };
            auto write = [&](const unsigned char*, std::size_t) {
                if (writes++ == row.failingWrite) throw std::runtime_error("write");
            };
            // The exception must come out of deflateInPieces on the calling thread, for 1, 2 or 8
            // threads.
            EXPECT_THROW(deflateInPieces(read, write, threads), std::runtime_error);
        }
    }
}

// The reader is general: an archive from another writer, stored or deflated, and a damaged one.
TEST_F(ZipPieces, ReaderReadsOtherWritersAndRefusesDamage) {
    const QByteArray dump = sqlDump(2 * kPiece + 17);
    const QString source = writeSource(dump);
    for (const char* level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        // Info-ZIP's zip stores the file with -0 and deflates it with -6. -j drops the folder
        // part, so the entry is named backup.sql, and -q keeps it quiet.
        const QString other = dir_.filePath(QStringLiteral("infozip%1.zip").arg(QString::fromLatin1(level)));
        ASSERT_EQ(QProcess::execute(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-j"),
                                                            QString::fromLatin1(level), other, source}),
                  0);
        ArchiveReader reader(other);
        EXPECT_EQ(reader.entry().name, QStringLiteral("backup.sql"));
        // level[1] is the digit: '0' means method 0 (stored), anything else means 8 (deflate).
        EXPECT_EQ(reader.entry().method, level[1] == '0' ? 0 : 8);
        QByteArray out;
        const ExtractTotals totals = reader.extract([&](const unsigned char* data, std::size_t size) {
            out.append(reinterpret_cast<const char*>(data), qsizetype(size));
        });
        EXPECT_TRUE(out == dump);
        EXPECT_EQ(totals.size, std::uint64_t(dump.size()));
        // The CRC-32 that zlib computes over the whole dump must equal the one the reader
        // accumulated while extracting.
        EXPECT_EQ(totals.crc, crc32(0, reinterpret_cast<const Bytef*>(dump.constData()), uInt(dump.size())));
    }

    ASSERT_TRUE(Zip(source, archivePath()));
    QFile file(archivePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    struct Damage {
        const char* label;
        QByteArray bytes;
        bool atOpen;
    };
    QByteArray flipped = whole;
    // Flips the lowest bit of the byte 5000 bytes into the entry's compressed data, while the
    // headers are left as written.
    flipped[qsizetype(ArchiveReader(archivePath()).entry().dataOffset) + 5000] ^= 0x01;
    // atOpen tells whether the constructor itself must throw. Text with no records, or a file cut
    // in half, should fail at open. A flipped bit in the stream should only fail at extraction.
    const Damage damages[] = {
        {"not a zip", QByteArray("just text, no records"), true},
        {"cut in the middle", whole.left(whole.size() / 2), true},
        {"one bit of the stream flipped", flipped, false},
    };
    const QString damaged = dir_.filePath(QStringLiteral("damaged.zip"));
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(d.bytes);
        out.close();
        try {
            ArchiveReader reader(damaged);
            // Reaching this line when atOpen is true means the reader accepted a file it should
            // have refused.
            EXPECT_FALSE(d.atOpen) << "opened";
            reader.extract([](const unsigned char*, std::size_t) {});
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveDamaged& failure) {
            // The message must name the damaged file's path, whichever step refused it.
            EXPECT_TRUE(failure.message().startsWith(QStringLiteral("O arquivo compactado ") + damaged +
                                                     QStringLiteral(" está danificado: ")))
                << failure.message().toStdString();
        }
    }
}

}  // namespace
