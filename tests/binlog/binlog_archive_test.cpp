// The archive's names, what pruning takes of it, and where a transaction ends in a stream of events.
#include "binlog/binlog_archive.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "binlog/binlog_events.h"

using namespace tervalo::binlog;

namespace {

// Checks that parseArchivedName and archivedName round-trip both name forms. A closed file is
// "sequence_serverfile_start_end.bin", and its sequence is eight digits. An open file has no end
// and the suffix ".parcial".
TEST(ArchivedNames, OnlyTheFollowersOwnFormsAreTaken) {
    const std::optional<ArchivedLog> closed =
        parseArchivedName(QStringLiteral("00000012_binlog.000003_256_9040.bin"));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->sequence, 12U);
    EXPECT_EQ(closed->serverFile, QStringLiteral("binlog.000003"));
    EXPECT_EQ(closed->start, 256U);
    EXPECT_EQ(closed->end, std::optional<std::uint64_t>(9040));
    EXPECT_EQ(archivedName(12, QStringLiteral("binlog.000003"), 256, 9040),
              QStringLiteral("00000012_binlog.000003_256_9040.bin"));

    const std::optional<ArchivedLog> open =
        parseArchivedName(QStringLiteral("00000013_binlog.000004_4.parcial"));
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->end);
    EXPECT_EQ(archivedName(13, QStringLiteral("binlog.000004"), 4, std::nullopt),
              QStringLiteral("00000013_binlog.000004_4.parcial"));

    // Each name breaks one rule of the accepted form. Anything but a whole, well-formed name, such
    // as a temporary copy or the folder's other files, must give nullopt.
    for (const char* name : {"00000000_binlog.000001_4_10.bin",   // sequence 0
                             "00000001_binlog.000001_3_10.bin",   // before the magic number
                             "00000001_binlog.000001_10_10.bin",  // ends where it starts
                             "00000001_-binlog.000001_4_10.bin",  // a name the tools read as an option
                             "0000001_binlog.000001_4_10.bin",    // seven digits
                             "00000001_binlog.000001_4_10.bin.tmp", "estado.json", ".trava"})
        EXPECT_FALSE(parseArchivedName(QString::fromLatin1(name))) << name;
}

// Builds an ArchivedLog as a parsed name would give it, so that logsBefore can be fed a list
// without files on disk.
ArchivedLog log(std::uint32_t sequence, const char* file, std::uint64_t start,
                std::optional<std::uint64_t> end) {
    return {sequence, QString::fromLatin1(file), start, end,
            archivedName(sequence, QString::fromLatin1(file), start, end)};
}

// logsBefore keeps only whole files that end at or before the given coordinates in the same server
// file, or that belong to an earlier file. It takes nothing when no archived file holds the
// coordinates.
TEST(ArchivedLogs, PruningTakesWhatEndsBeforeTheOldestBackupsCoordinates) {
    const QList<ArchivedLog> logs{log(1, "binlog.000001", 4, 100), log(2, "binlog.000001", 100, 200),
                                  log(3, "binlog.000002", 4, 50), log(4, "binlog.000002", 50, std::nullopt)};
    const auto sequences = [&](const char* file, std::uint64_t position) {
        QList<std::uint32_t> out;
        for (const ArchivedLog& l : logsBefore(logs, QString::fromLatin1(file), position)) out << l.sequence;
        return out;
    };
    // At binlog.000001 150: log 1 ends at 100 and goes; log 2 spans 100–200, holds 150 and stays.
    EXPECT_EQ(sequences("binlog.000001", 150), QList<std::uint32_t>({1}));
    // An end equal to the position counts as before it: log 1 ends at 100, and log 2 starting at
    // 100 holds it.
    EXPECT_EQ(sequences("binlog.000001", 100), QList<std::uint32_t>({1}));
    EXPECT_EQ(sequences("binlog.000002", 60),
              QList<std::uint32_t>({1, 2, 3}));  // the file being written holds it
    EXPECT_EQ(sequences("binlog.000001", 4), QList<std::uint32_t>());
    // Coordinates that no file holds (logs of another server, or never followed): nothing goes.
    EXPECT_EQ(sequences("binlog.000009", 4), QList<std::uint32_t>());
    // Position 250 is past log 2's end of 200 in that file, so no file holds it and nothing is
    // taken.
    EXPECT_EQ(sequences("binlog.000001", 250), QList<std::uint32_t>());
}

// One event: the common header, then body (no checksum).
QByteArray event(std::uint8_t type, const QByteArray& body) {
    // The 19-byte header has the type at offset 4 and the little-endian total size at offsets
    // 9–12. For a 5-byte body, size is 24, written as bytes 24, 0, 0, 0.
    QByteArray e(19, '\0');
    e[4] = char(type);
    const std::uint32_t size = std::uint32_t(19 + body.size());
    for (int i = 0; i < 4; ++i) e[9 + i] = char((size >> (8 * i)) & 0xFF);
    return e + body;
}

QByteArray query(const char* text) {
    // Byte 8 of the fixed part is the database name's length. The name follows with its
    // terminating zero, which is why 4 bytes are taken from "erp", and the statement text comes
    // after.
    QByteArray fixed(13, '\0');
    fixed[8] = 3;  // "erp"
    return event(kQueryEvent, fixed + QByteArray("erp", 4) + QByteArray(text));
}

QByteArray gtid(bool standalone) {
    QByteArray body(13, '\0');
    // Byte 12 of the GTID body marks a standalone group, so the single statement after it closes
    // the group with no COMMIT or XID.
    body[12] = standalone ? 1 : 0;
    return event(kGtidEvent, body);
}

// Each case lists, after every event, whether the tracker stands between groups. A group closes on
// an XID, on a COMMIT or ROLLBACK query, or after a standalone GTID's one statement. Events
// outside any group leave it between groups.
TEST(TransactionTracker, TellsWhereEachKindOfGroupEnds) {
    const QByteArray rows = event(30, QByteArray(20, 'x'));
    const struct {
        const char* name;
        QList<QByteArray> events;
        QList<bool> between;  // after each event
    } cases[] = {
        {"row changes committed by an XID",
         {gtid(false), event(19, "t"), rows, event(kXidEvent, "12345678")},
         {false, false, false, true}},
        {"a non-transactional change committed by a query",
         {gtid(false), query("INSERT INTO t VALUES (1)"), query("COMMIT")},
         {false, false, true}},
        {"a rollback",
         {gtid(false), query("insert into t values (1)"), query("ROLLBACK")},
         {false, false, true}},
        {"a statement on its own (DDL)", {gtid(true), query("CREATE TABLE t (a int)")}, {false, true}},
        {"no GTID events: BEGIN opens",
         {query("BEGIN"), rows, event(kXidEvent, "12345678")},
         {false, false, true}},
        {"events outside any group",
         {event(kRotateEvent, "12345678binlog.000002"), event(161, "x")},
         {true, true}},
        {"a word that only starts like COMMIT",
         {gtid(false), query("COMMITTED_NOTES"), query("COMMIT")},
         {false, false, true}},
    };
    for (const auto& c : cases) {
        // A fresh tracker per case, so that no open group carries over from the case before.
        TransactionTracker tracker;
        QList<bool> between;
        for (const QByteArray& e : c.events)
            between << tracker.feed(e.constData(), std::size_t(e.size()), std::size_t(e.size()));
        EXPECT_EQ(between, c.between) << c.name;
    }
}

}  // namespace
