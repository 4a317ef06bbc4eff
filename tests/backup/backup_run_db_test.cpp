// Whole backup runs against the sandbox server (binary logging on), with the real mysqldump: the
// archive's manifest with the dump's coordinates, and the shrink alarm when a table is emptied
// between two runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "backup/backup_run.h"
#include "dump/archive_manifest.h"
#include "tests/support/run_fakes.h"
#include "tests/support/sandbox_connection.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// A database of its own, so that other tests' tables neither shrink nor grow it.
const QString kDatabase = QStringLiteral("erp_encolhe");

// One day's run against a database created fresh in SetUp, using the real mysqldump. The
// FakeSystem sets only the date and working folder.
class BackupRunDb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString host = databaseSandbox().value(QStringLiteral("DB_HOST"));
        // sistema_configuracao holds the single row that the run's status statements update.
        // clientes gets 2 rows and notas gets 200.
        runAdminSql(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;"
                                   "CREATE TABLE %1.sistema_configuracao (gerando_backup char(1) not null "
                                   "default 'N', data_backup date null, hora_backup time null);"
                                   "INSERT INTO %1.sistema_configuracao () VALUES ();"
                                   "CREATE TABLE %1.clientes (id int primary key, nome varchar(200));"
                                   "CREATE TABLE %1.notas (id int primary key, texto varchar(200));"
                                   "GRANT ALL ON %1.* TO 'tervalo'@'%2';")
                        .arg(kDatabase, host));
        QString rows;
        // Builds "(1, REPEAT('n', 150)),(2, …)…": only the first row has no leading comma. The 200
        // rows of 150 characters make notas most of the dump, so emptying it cuts the size by more
        // than half.
        for (int i = 1; i <= 200; ++i)
            rows += QStringLiteral("%1(%2, REPEAT('n', 150))")
                        .arg(i > 1 ? QStringLiteral(",") : QString())
                        .arg(i);
        runAdminSql(QStringLiteral("INSERT INTO %1.clientes VALUES (1, 'Padaria'), (2, 'Mercado');"
                                   "INSERT INTO %1.notas VALUES %2;")
                        .arg(kDatabase, rows));
        folder_ = dir_.path() + QStringLiteral("/");
        QDir().mkpath(folder_ + QStringLiteral("backup"));
        // The trade name and code make archives named Padaria_77_yyyyMMdd.zip, the path runOn
        // reads back. pontoNoTempo asks for binary log coordinates.
        settings_._diretorio = folder_;
        settings_.fantasia = QStringLiteral("Padaria");
        settings_._clientecomunicado = 77;
        settings_.pontoNoTempo = true;
        system_.cwd = dir_.path();
    }
    void TearDown() override { runAdminSql(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(kDatabase)); }

    // One run dated `date`; returns the archive's manifest.
    std::optional<ArchiveManifest> runOn(const QDate& date) {
        ConnectionSettings connection = sandboxSettings();
        connection.database = kDatabase;
        Connection erp(connection);
        // PosixRunSystem starts the real mysqldump, while system_ still supplies the run's date
        // and working folder.
        PosixRunSystem dumpSystem;
        MysqldumpRunner dumper(erp, dumpSystem);
        FakeWindow window(record_);
        system_.date = date;
        BackupRun run(window, erp, tickets_, dumper, system_);
        run.executarbackup(settings_);
        // On failure, prints the run's events to show why no archive was written.
        EXPECT_TRUE(run.archiveWritten()) << record_.events.join(u'\n').toStdString();
        // The manifest is read from the comment of that date's archive. The optional is empty when
        // the comment yields none.
        return parseManifest(ArchiveReader(folder_ + QStringLiteral("backup/Padaria_77_") +
                                           date.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip"))
                                 .comment());
    }

    QTemporaryDir dir_;
    QString folder_;
    Configuration settings_;
    RunRecord record_;
    // Tickets write to the same record as the window.
    FakeTickets tickets_{record_};
    FakeSystem system_;
};

TEST_F(BackupRunDb, PointInTimeArchiveThenAnEmptiedTableRaisesTheAlarm) {
    const std::optional<ArchiveManifest> first = runOn(QDate(2024, 3, 14));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->database, kDatabase);
    EXPECT_TRUE(first->serverVersion.contains(QStringLiteral("MariaDB")))
        << first->serverVersion.toStdString();
    EXPECT_TRUE(first->dumpClientVersion.startsWith(QStringLiteral("MariaDB dump ")))
        << first->dumpClientVersion.toStdString();
    EXPECT_TRUE(first->consistentSnapshot);
    ASSERT_TRUE(first->binlog.has_value());
    EXPECT_TRUE(validBinlogFileName(first->binlog->file));
    EXPECT_GE(first->binlog->position, 4u);
    // No "Ponto no tempo" line: the coordinates were available, so nothing was explained.
    EXPECT_FALSE(record_.events.filter(QStringLiteral("Ponto no tempo")).size() > 0);
    std::map<QString, std::uint64_t> rows;
    for (const TableRows& t : first->tables) rows[t.table] = t.rows;
    EXPECT_EQ(rows[QStringLiteral("clientes")], 2u);
    EXPECT_EQ(rows[QStringLiteral("notas")], 200u);
    EXPECT_TRUE(tickets_.tickets.isEmpty());

    // Emptying notas between the runs is what must raise the shrink alarm on the second day.
    runAdminSql(QStringLiteral("DELETE FROM %1.notas;").arg(kDatabase));
    // Cleared so the counts below see only the second run's events. tickets_ was empty after the
    // first run, so its one ticket is the second run's.
    record_ = {};
    const std::optional<ArchiveManifest> second = runOn(QDate(2024, 3, 15));
    ASSERT_TRUE(second.has_value());
    EXPECT_LT(second->dumpSize, first->dumpSize / 2);
    EXPECT_EQ(record_.events.filter(QStringLiteral("log:Backup de hoje tem ")).size(), 1);
    EXPECT_TRUE(
        record_.events.contains(QStringLiteral("log:Tabelas vazias ou ausentes no backup de hoje: notas")));
    EXPECT_TRUE(record_.events.contains(QStringLiteral("log:Backup realizado com sucesso!")));
    ASSERT_EQ(tickets_.tickets.size(), 1);
    EXPECT_EQ(tickets_.tickets.front().titulo, QStringLiteral("BACKUP MENOR QUE O ANTERIOR"));
}

// What the run asks before it dumps with coordinates, asked of the real server: MariaDB gives a
// snapshot's coordinates to any user; the rights that other servers' dumps need are read from the
// user's grants.
TEST_F(BackupRunDb, CoordinateQueriesAnswerAsTheServerGrants) {
    // A user with rights only on this database; the grants below are added one at a time.
    const QString host = databaseSandbox().value(QStringLiteral("DB_HOST"));
    const QString user = QStringLiteral("'tervalo_coord'@'%1'").arg(host);
    runAdminSql(QStringLiteral("DROP USER IF EXISTS %1; CREATE USER %1 IDENTIFIED BY 'coord-1';"
                               "GRANT ALL ON %2.* TO %1;")
                    .arg(user, kDatabase));
    ConnectionSettings settings = sandboxSettings();
    settings.database = kDatabase;
    settings.user = QStringLiteral("tervalo_coord");
    settings.password = QStringLiteral("coord-1");
    // Opens a new connection for each query, so grants added in between are seen.
    const auto ask = [&settings](const QString& sql) {
        Connection erp(settings);
        return erp.queryValue(sql);
    };
    // MariaDB answers the snapshot query even for this limited user.
    EXPECT_FALSE(ask(BackupRun::kSnapshotCoordinates).isEmpty());
    // The rights query answers "1" only once both RELOAD and BINLOG MONITOR are held; RELOAD alone
    // is not enough.
    EXPECT_NE(ask(BackupRun::kCoordinateRights), QStringLiteral("1"));
    runAdminSql(QStringLiteral("GRANT RELOAD ON *.* TO %1;").arg(user));
    EXPECT_NE(ask(BackupRun::kCoordinateRights), QStringLiteral("1"));
    runAdminSql(QStringLiteral("GRANT BINLOG MONITOR ON *.* TO %1;").arg(user));
    EXPECT_EQ(ask(BackupRun::kCoordinateRights), QStringLiteral("1"));
    runAdminSql(QStringLiteral("DROP USER %1;").arg(user));
}

}  // namespace
