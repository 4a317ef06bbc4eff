/*
 * Tests the point-in-time restore: parsing the requested moment, naming the target database,
 * refusing a backup or server logs that cannot reach back, and building the binlog tool's command
 * line. It then runs the whole replay against a database sandbox. failureOf turns a thrown Failure
 * into its message so refusals compare as text. sampleReplay supplies one BinlogReplay that the
 * argument test varies one field at a time. RealReplay creates a contained account and a source
 * database before each test and drops them after.
 */
#include "restore/binlog_replay.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include "dump/binlog_coordinates.h"
#include "platform/failure.h"
#include "restore/point_in_time.h"
#include "tests/support/test_env.h"

using namespace tervalo;

namespace {

// The message of the Failure that f throws, or an empty text.
template <typename F>
QString failureOf(F f) {
    // Only Failure is caught; any other exception escapes and fails the test. An empty result
    // means f returned normally.
    try {
        f();
    } catch (const Failure& e) {
        return e.message();
    }
    return {};
}

// Traced through the expected arguments below: it starts at binlog.000002 position 995, stops at
// 14:55:00 with no zone given, and replays database erp renamed to erp_pitr.
BinlogReplay sampleReplay() {
    return {{QStringLiteral("binlog.000002"), 995, {}, {}, {}, {}, {}},
            QDateTime(QDate(2026, 12, 13), QTime(14, 55, 0)),
            QStringLiteral("erp"),
            QStringLiteral("erp_pitr"),
            std::nullopt,
            true};
}

}  // namespace

// The line that says which moment is meant, here and on the server, with the sign of each offset.
TEST(PointInTime, MomentLineShowsBothClocksWithTheirSigns) {
    // 14:55 at UTC-03:00 is 17:55 at a server offset of 0. When the server's offset in seconds
    // equals the local one, as in the second call, the line names only one clock.
    const QDateTime until(QDate(2026, 12, 13), QTime(14, 55), QTimeZone(-3 * 3600));
    EXPECT_EQ(momentLine(until, 0), QStringLiteral("Momento pedido: 2026-12-13 14:55:00 aqui (UTC-03:00) = "
                                                   "2026-12-13 17:55:00 no servidor (UTC+00:00)."));
    EXPECT_EQ(momentLine(until, -3 * 3600),
              QStringLiteral("Momento pedido: 2026-12-13 14:55:00 aqui (UTC-03:00)."));
}

TEST(BinlogReplay, UntilMomentAndItsDatabase) {
    // Only the exact form yyyy-MM-dd HH:mm:ss is accepted. Missing seconds, a T separator, an
    // impossible date or hour, surrounding characters and empty text all give no value.
    EXPECT_EQ(parseUntilMoment(QStringLiteral("2026-12-13 14:55:00")),
              QDateTime(QDate(2026, 12, 13), QTime(14, 55, 0)));
    for (const char* text : {"2026-12-13 14:55", "2026-12-13T14:55:00", "2026-02-30 10:00:00",
                             "2026-12-13 24:00:00", " 2026-12-13 14:55:00", "2026-12-13 14:55:00'", ""})
        EXPECT_FALSE(parseUntilMoment(QString::fromLatin1(text))) << text;

    const QDateTime until(QDate(2026, 12, 13), QTime(14, 55, 59));
    // The database name gets _ate_ and the moment to the minute, seconds dropped. That suffix is
    // 18 characters, so a 64-character name is cut to 46 to keep the whole at 64.
    EXPECT_EQ(untilDatabaseName(QStringLiteral("erp"), until), QStringLiteral("erp_ate_20261213_1455"));
    EXPECT_EQ(untilDatabaseName(QString(64, u'b'), until),
              QString(46, u'b') + QStringLiteral("_ate_20261213_1455"));
}

TEST(BinlogReplay, RefusalsBeforeAnythingChanges) {
    ArchiveManifest manifest;
    manifest.started = {QStringLiteral("2026-12-13T02:00:00"), QStringLiteral("2026-12-13T05:00:00Z")};
    const QDateTime until(QDate(2026, 12, 13), QTime(14, 55, 0));
    // Without binlog coordinates in the manifest the backup cannot be replayed, and the refusal
    // mentions them.
    EXPECT_TRUE(failureOf([&] { checkReplayable(manifest, until); }).contains(QStringLiteral("coordenadas")));
    manifest.binlog = BinlogCoordinates{};
    manifest.binlog->file = QStringLiteral("binlog.000002");
    manifest.binlog->position = 995;
    // With coordinates, a moment after the backup passes.
    EXPECT_EQ(failureOf([&] { checkReplayable(manifest, until); }), QString());
    // A moment before the backup's start is refused. The message shows the start from the first of
    // the two texts in started, not the one ending in Z.
    EXPECT_EQ(failureOf([&] { checkReplayable(manifest, QDateTime(QDate(2026, 12, 13), QTime(1, 59, 59))); }),
              QStringLiteral(
                  "O momento 2026-12-13 01:59:59 é anterior a este backup, feito em 2026-12-13 02:00:00"));

    struct Row {
        QStringList logs;
        const char* file;
        const char* message;  // empty: the logs reach back
    };
    // Each row pairs the server's log list with the backup's starting file. The list may begin at
    // or before that file. A list that begins after it, one that ends before it, and an empty one
    // each get their own message.
    const std::vector<Row> rows = {
        {{QStringLiteral("binlog.000002"), QStringLiteral("binlog.000003")}, "binlog.000002", ""},
        {{QStringLiteral("binlog.000001"), QStringLiteral("binlog.000002")}, "binlog.000002", ""},
        {{QStringLiteral("binlog.000003")},
         "binlog.000002",
         "Os logs binários do servidor começam em binlog.000003, depois deste backup"},
        // Numbers compare as numbers once they outgrow their zeros.
        {{QStringLiteral("binlog.1000000")},
         "binlog.999999",
         "Os logs binários do servidor começam em binlog.1000000, depois deste backup"},
        {{QStringLiteral("binlog.000001")},
         "binlog.000002",
         "Os logs binários do servidor não incluem binlog.000002"},
        {{}, "binlog.000002", "O servidor não tem logs binários (log_bin desligado)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(failureOf([&] { checkLogsReachBack(row.logs, QString::fromLatin1(row.file)); }),
                  QString::fromUtf8(row.message))
            << row.file;
}

TEST(BinlogReplay, ToolArguments) {
    SqlServer server;
    server.settings.host = QStringLiteral("10.0.0.5");
    server.settings.port = 3307;
    server.settings.user = QStringLiteral("tervalo");
    server.settings.password = QStringLiteral("segredo");
    // The expected arguments point the tool at descriptor 3 for an extra defaults file. The check
    // after them confirms the password text appears in no argument.
    const QStringList arguments =
        binlogToolArguments(QStringLiteral("mariadb-binlog"), server, sampleReplay(), true);
    // Program name, defaults file, connection, start position, reading on to the last log, stop
    // moment, source database, the rename to the target, and last the starting log file.
    EXPECT_EQ(
        arguments,
        (QStringList{QStringLiteral("mariadb-binlog"), QStringLiteral("--defaults-extra-file=/dev/fd/3"),
                     QStringLiteral("--read-from-remote-server"), QStringLiteral("--host=10.0.0.5"),
                     QStringLiteral("--port=3307"), QStringLiteral("--user=tervalo"),
                     QStringLiteral("--start-position=995"), QStringLiteral("--to-last-log"),
                     QStringLiteral("--stop-datetime=2026-12-13 14:55:00"), QStringLiteral("--database=erp"),
                     QStringLiteral("--rewrite-db=erp->erp_pitr"), QStringLiteral("binlog.000002")}));
    EXPECT_FALSE(arguments.join(u' ').contains(QStringLiteral("segredo")));

    // Names the tool would cut or trim otherwise than the server reads them.
    for (const QString& name :
         {QStringLiteral("a->b"), QStringLiteral(" erp"), QStringLiteral("erp "), QString()}) {
        // A name holding the rename's arrow, a leading or trailing space, or no characters must
        // throw, both as the target and as the source database.
        BinlogReplay replay = sampleReplay();
        replay.target = name;
        EXPECT_THROW(binlogToolArguments(QStringLiteral("mariadb-binlog"), server, replay, true), Failure);
        replay = sampleReplay();
        replay.database = name;
        EXPECT_THROW(binlogToolArguments(QStringLiteral("mariadb-binlog"), server, replay, true), Failure);
    }
}

// The whole way on the sandbox, whose server logs in rows: a dump with coordinates, rows changed at
// t1, rows deleted at t2, the dump restored into a new database and the logs replayed up to a
// moment between t1 and t2.
class RealReplay : public ::testing::Test {
protected:
    // Drops what an earlier run may have left, then creates pitr at the sandbox's host and a
    // source table whose two rows the dump will capture. The escaped underscore in the grant makes
    // it match only pitr_destino, not a wildcard. The password holds a space and quotes.
    void SetUp() override {
        db_ = test::databaseSandbox();
        host_ = db_.value(QStringLiteral("DB_HOST"));
        // What the replay needs: REPLICATION SLAVE to read the logs, BINLOG MONITOR for SHOW BINARY
        // LOGS, BINLOG REPLAY to apply row events, and the target database's own rights.
        test::runAdminSql(
            QStringLiteral("DROP DATABASE IF EXISTS pitr_origem; DROP DATABASE IF EXISTS pitr_destino;"
                           "DROP USER IF EXISTS 'pitr'@'%1';"
                           "CREATE USER 'pitr'@'%1' IDENTIFIED BY 'pitr senha \\'x\\'';"
                           "GRANT ALL ON `pitr\\_destino`.* TO 'pitr'@'%1';"
                           "GRANT REPLICATION SLAVE, BINLOG MONITOR, BINLOG REPLAY ON *.* TO 'pitr'@'%1';"
                           "CREATE DATABASE pitr_origem CHARACTER SET utf8mb4;"
                           "CREATE TABLE pitr_origem.notas (id INT PRIMARY KEY, texto VARCHAR(40)) "
                           "CHARACTER SET utf8mb4;"
                           "INSERT INTO pitr_origem.notas VALUES (1,'antes'),(2,'também antes');")
                .arg(host_));
        ASSERT_TRUE(dir_.isValid());
    }

    void TearDown() override {
        // Runs even after a failed test, so the account and both databases never outlive it.
        test::runAdminSql(
            QStringLiteral("DROP DATABASE IF EXISTS pitr_origem; DROP DATABASE IF EXISTS pitr_destino;"
                           "DROP USER IF EXISTS 'pitr'@'%1';")
                .arg(host_));
    }

    // Connects as the contained pitr account by host and port. The password is the one set in
    // SetUp with its SQL escaping removed.
    SqlServer server() const {
        SqlServer s;
        s.settings.host = host_;
        s.settings.port = db_.value(QStringLiteral("DB_PORT")).toInt();
        s.settings.user = QStringLiteral("pitr");
        s.settings.password = QStringLiteral("pitr senha 'x'");
        return s;
    }

    // Runs the client as the sandbox's administrator with file (or nothing) as its input.
    void adminClient(const QStringList& arguments, const QString& input = {}) {
        QProcess mysql;
        if (!input.isEmpty()) mysql.setStandardInputFile(input);
        // Root over the sandbox's socket with --no-defaults, so no option file changes the
        // connection. The first element is the program and the rest follow the connection options.
        mysql.start(arguments.first(),
                    QStringList{QStringLiteral("--no-defaults"),
                                QStringLiteral("--socket=") + db_.value(QStringLiteral("DB_SOCKET")),
                                QStringLiteral("-uroot")} +
                        arguments.mid(1));
        // ASSERT in this void helper only returns from the helper, so the calling test goes on
        // after a failure here.
        ASSERT_TRUE(mysql.waitForFinished(120000));
        ASSERT_EQ(mysql.exitCode(), 0) << mysql.readAllStandardError().toStdString();
        if (input.isEmpty()) dumpOutput_ = mysql.readAllStandardOutput();
    }

    QMap<QString, QString> db_;
    QString host_;
    QTemporaryDir dir_;
    QByteArray dumpOutput_;
};

TEST_F(RealReplay, RowsAsTheyStoodAtTheMoment) {
    const QString dump = dir_.filePath(QStringLiteral("backup.sql"));
    {
        QProcess mysqldump;
        mysqldump.setStandardOutputFile(dump);
        // --master-data=2 writes the binlog coordinates into the dump as a comment, which
        // readDumpBinlogCoordinates reads back next. --single-transaction keeps the dump
        // consistent without locking.
        mysqldump.start(QStringLiteral("mysqldump"),
                        {QStringLiteral("--no-defaults"),
                         QStringLiteral("--socket=") + db_.value(QStringLiteral("DB_SOCKET")),
                         QStringLiteral("-uroot"), QStringLiteral("--single-transaction"),
                         QStringLiteral("--master-data=2"), QStringLiteral("pitr_origem")});
        ASSERT_TRUE(mysqldump.waitForFinished(120000));
        ASSERT_EQ(mysqldump.exitCode(), 0);
    }
    const std::optional<BinlogCoordinates> from = readDumpBinlogCoordinates(dump);
    ASSERT_TRUE(from);

    // t1: rows inserted and one changed, in the database's own session as the business system
    // writes them; the moment is the next whole second, before t2.
    test::runAdminSql(
        QStringLiteral("USE pitr_origem; INSERT INTO notas VALUES (3,'nota 3 – pão'),(4,'nota 4');"
                       "UPDATE notas SET texto='mudado em t1' WHERE id=1;"));
    const QDateTime t1 = QDateTime::currentDateTime();
    // Rounds t1 up to the next whole second: at .300 it adds 700 ms. At exactly .000 it adds a
    // full second, so until is always after t1.
    const QDateTime until = t1.addMSecs(1000 - t1.time().msec());
    while (QDateTime::currentDateTime() < until) QThread::msleep(50);
    // t2: the mistake, at or after the moment.
    test::runAdminSql(
        QStringLiteral("USE pitr_origem; DELETE FROM notas WHERE id IN (2,3);"
                       "UPDATE notas SET texto='mudado em t2' WHERE id=1;"));

    // Creating the target and loading the dump run as root, so only the replay itself runs as the
    // contained account.
    adminClient(
        {QStringLiteral("mysql"), QStringLiteral("-e"), QStringLiteral("CREATE DATABASE pitr_destino")});
    adminClient({QStringLiteral("mysql"), QStringLiteral("pitr_destino")}, dump);

    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
    // The callback keeps only the last progress pair. Both must end above zero, showing progress
    // was reported.
    replayBinaryLogs(
        server(), server(),
        {*from, until, QStringLiteral("pitr_origem"), QStringLiteral("pitr_destino"), std::nullopt, true},
        [&](std::uint64_t done, std::uint64_t total) {
            lastDone = done;
            lastTotal = total;
        });
    EXPECT_GT(lastDone, 0u);
    EXPECT_GT(lastTotal, 0u);

    // Rows 2 and 3 survive and row 1 keeps its t1 text: the replay applied t1 and stopped before
    // t2's delete and update.
    EXPECT_EQ(test::runAdminSql(QStringLiteral("SELECT id, texto FROM pitr_destino.notas ORDER BY id;")),
              QStringLiteral("1\tmudado em t1\n2\ttambém antes\n3\tnota 3 – pão\n4\tnota 4\n"));
    // The source went on to t2; the replay wrote nothing there.
    EXPECT_EQ(test::runAdminSql(QStringLiteral("SELECT id, texto FROM pitr_origem.notas ORDER BY id;")),
              QStringLiteral("1\tmudado em t2\n4\tnota 4\n"));
}

TEST_F(RealReplay, RefusesLogsThatNoLongerReachBack) {
    // The first column of the first line is the oldest log the server still keeps.
    const QString first =
        test::runAdminSql(QStringLiteral("SHOW BINARY LOGS;")).section(u'\n', 0, 0).section(u'\t', 0, 0);
    ASSERT_FALSE(first.isEmpty());
    // Coordinates in binlog.000000, which comes before any log the server keeps, so the replay
    // must refuse and name the server's first log.
    const BinlogReplay replay{{QStringLiteral("binlog.000000"), 4, {}, {}, {}, {}, {}},
                              QDateTime::currentDateTime(),
                              QStringLiteral("pitr_origem"),
                              QStringLiteral("pitr_destino"),
                              std::nullopt,
                              true};
    EXPECT_EQ(failureOf([&] { replayBinaryLogs(server(), server(), replay); }),
              QStringLiteral("Os logs binários do servidor começam em %1, depois deste backup").arg(first));
}
