/*
 * Checks how binlog coordinates are read from a dump at three levels: single commented CHANGE
 * MASTER and gtid_slave_pos lines, a dump's head and tail held in memory, and a dump file on disk.
 * The line parsers return an empty optional unless the line has exactly the expected shape, and
 * dumpBinlogCoordinates combines the head's file and position with the tail's GTID.
 * readDumpBinlogCoordinates reads a small file whole and a large one only at both ends. It throws
 * Failure when the file cannot be opened.
 */
#include "dump/binlog_coordinates.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/failure.h"
#include "tests/support/files.h"

using namespace tervalo;

// Each row gives either the file and position a line must yield or a null file for a line that
// must be refused. The row with position 3 is refused while the row with 4 is accepted, so 4 is
// the smallest position taken here.
TEST(BinlogCoordinates, ChangeMasterLines) {
    struct Row {
        const char* line;
        const char* file;  // nullptr: refused
        std::uint64_t position;
    };
    const Row rows[] = {
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995;", "binlog.000002", 995},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='mysql-bin_1.000123', MASTER_LOG_POS=4;", "mysql-bin_1.000123",
         4},
        // --master-data=1 writes it as a statement: this reader only takes the comment.
        {"CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_USE_GTID=slave_pos;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=3;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=99x;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995; --x", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=99999999999999999999999;",
         nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='../etc/x', MASTER_LOG_POS=995;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='--help', MASTER_LOG_POS=995;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='', MASTER_LOG_POS=995;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='bin\\'log', MASTER_LOG_POS=995;", nullptr, 0},
        {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002, MASTER_LOG_POS=995;", nullptr, 0},
    };
    for (const Row& row : rows) {
        const std::optional<BinlogCoordinates> c = parseChangeMasterLine(row.line);
        if (row.file == nullptr) {
            EXPECT_FALSE(c) << row.line;
            continue;
        }
        // ASSERT rather than EXPECT, so an unexpectedly refused line stops this test before the
        // empty optional is dereferenced.
        ASSERT_TRUE(c) << row.line;
        EXPECT_EQ(c->file, QString::fromLatin1(row.file));
        EXPECT_EQ(c->position, row.position);
    }
    // The GTID comes back as written between the quotes, and a comma-separated list of several
    // domains is kept whole.
    EXPECT_EQ(parseGtidSlavePosLine("-- SET GLOBAL gtid_slave_pos='0-1-13';"), QStringLiteral("0-1-13"));
    EXPECT_EQ(parseGtidSlavePosLine("-- SET GLOBAL gtid_slave_pos='0-1-13,2-5-7';"),
              QStringLiteral("0-1-13,2-5-7"));
    // Refused: no closing semicolon, an empty value, a value with only two dash-separated parts,
    // the statement form without the leading comment, and text after the semicolon.
    for (const char* line : {"-- SET GLOBAL gtid_slave_pos='0-1-13'", "-- SET GLOBAL gtid_slave_pos='';",
                             "-- SET GLOBAL gtid_slave_pos='0-1';", "SET GLOBAL gtid_slave_pos='0-1-13';",
                             "-- SET GLOBAL gtid_slave_pos='0-1-13'; drop"})
        EXPECT_FALSE(parseGtidSlavePosLine(line)) << line;
}

TEST(BinlogCoordinates, FromADumpsHeadAndTail) {
    // The head uses CRLF endings and carries the MASTER_USE_GTID line first; that line is skipped,
    // and the CHANGE MASTER line after it is still read.
    const QByteArray head =
        "-- MariaDB dump 10.19\r\n--\r\n"
        "-- CHANGE MASTER TO MASTER_USE_GTID=slave_pos;\r\n"
        "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995;\r\n"
        "CREATE TABLE `t` (id int);\r\n";
    const QByteArray tail = "VALUES (1);\n-- SET GLOBAL gtid_slave_pos='0-1-13';\n-- Dump completed\n";
    std::optional<BinlogCoordinates> c = dumpBinlogCoordinates(head, tail);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->file, QStringLiteral("binlog.000002"));
    EXPECT_EQ(c->position, 995u);
    EXPECT_EQ(c->gtid, QStringLiteral("0-1-13"));

    // A head with no CHANGE MASTER line yields nothing at all, not coordinates with an empty file.
    EXPECT_FALSE(dumpBinlogCoordinates("-- MariaDB dump\nCREATE TABLE t (id int);\n"));
    // A head cut inside the line: the position could be cut short.
    EXPECT_FALSE(
        dumpBinlogCoordinates("-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=99"));
    // Two lines that disagree say nothing for sure.
    EXPECT_FALSE(dumpBinlogCoordinates(
        head + "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000003', MASTER_LOG_POS=4;\n"));
    // The tail's first line may be the end of a longer one.
    c = dumpBinlogCoordinates(head, "-- SET GLOBAL gtid_slave_pos='0-1-13';\n");
    // The gtid line was the tail's first line, so it is not trusted; the head's file and position
    // are still returned, with an empty GTID.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gtid, QString());

    // From a file: a small dump is its own head and tail, a large one is read only at both ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backup.sql"));
    tervalo::test::writeBytes(path, head + "-- SET GLOBAL gtid_slave_pos='0-1-13';\n");
    c = readDumpBinlogCoordinates(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gtid, QStringLiteral("0-1-13"));
    // kCoordinatesHead newlines push the second, disagreeing CHANGE MASTER line past the part read
    // as the head. The result still comes from the first line, which shows the middle of a large
    // file is never read.
    tervalo::test::writeBytes(
        path, head + QByteArray(kCoordinatesHead, '\n') +
                  "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000009', MASTER_LOG_POS=4;\n" + tail);
    c = readDumpBinlogCoordinates(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->file, QStringLiteral("binlog.000002"));
    EXPECT_EQ(c->gtid, QStringLiteral("0-1-13"));
    // A missing file throws instead of returning an empty optional, so "no coordinates" and "no
    // file" stay distinct.
    EXPECT_THROW(readDumpBinlogCoordinates(dir.filePath(QStringLiteral("missing.sql"))), Failure);
}
