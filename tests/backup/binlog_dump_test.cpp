// The coordinates that the real mysqldump writes with --single-transaction --master-data=2, as a user
// with rights on its database only.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "dump/archive_manifest.h"
#include "dump/binlog_coordinates.h"
#include "tests/support/test_env.h"

using namespace tervalo;

namespace {

// The server's current log file and position.
std::pair<QString, std::uint64_t> masterStatus() {
    const QStringList fields = test::runAdminSql(QStringLiteral("SHOW MASTER STATUS;")).split(u'\t');
    EXPECT_GE(fields.size(), 2);
    return {fields.value(0), fields.value(1).toULongLong()};
}

}  // namespace

TEST(BinlogDump, SnapshotCoordinatesWithoutGlobalRights) {
    const QMap<QString, QString> db = test::databaseSandbox();
    const QString host = db.value(QStringLiteral("DB_HOST"));
    // On MariaDB the snapshot's coordinates come from the Binlog_snapshot_* status of the dump's own
    // transaction: no global lock, so neither RELOAD nor BINLOG MONITOR is needed.
    test::runAdminSql(
        QStringLiteral("DROP USER IF EXISTS 'pitr_dump'@'%1';"
                       "CREATE USER 'pitr_dump'@'%1' IDENTIFIED BY 'pitr-senha';"
                       "GRANT SELECT, LOCK TABLES, SHOW VIEW, TRIGGER, EVENT ON erp.* TO 'pitr_dump'@'%1';")
            .arg(host));
    const auto before = masterStatus();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath(QStringLiteral("backup.sql"));
    QProcess mysqldump;
    mysqldump.setStandardOutputFile(dump);
    mysqldump.start(
        QStringLiteral("mysqldump"),
        {QStringLiteral("--no-defaults"), QStringLiteral("--host=") + host,
         QStringLiteral("--port=") + db.value(QStringLiteral("DB_PORT")), QStringLiteral("--user=pitr_dump"),
         QStringLiteral("--password=pitr-senha"), QStringLiteral("--single-transaction"),
         QStringLiteral("--master-data=2"), QStringLiteral("erp")});
    ASSERT_TRUE(mysqldump.waitForFinished(120000));
    ASSERT_EQ(mysqldump.exitCode(), 0) << mysqldump.readAllStandardError().toStdString();
    const auto after = masterStatus();

    const std::optional<BinlogCoordinates> c = readDumpBinlogCoordinates(dump);
    ASSERT_TRUE(c);
    // Other tests may write meanwhile: the coordinates lie between the server's before and after.
    EXPECT_TRUE(c->file == before.first || c->file == after.first) << c->file.toStdString();
    if (c->file == before.first) {
        EXPECT_GE(c->position, before.second);
    }
    if (c->file == after.first) {
        EXPECT_LE(c->position, after.second);
    }
    EXPECT_TRUE(validGtidPosition(c->gtid)) << c->gtid.toStdString();
    test::runAdminSql(QStringLiteral("DROP USER 'pitr_dump'@'%1';").arg(host));
}
