// tervalo-restore --until and --info with the real binlog tool, mysql and mysqldump against the
// sandbox, whose server keeps binary logs.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include "archive/archive_reader.h"
#include "dump/archive_manifest.h"
#include "dump/binlog_coordinates.h"
#include "restore/binlog_replay.h"
#include "tests/restore/restore_fixture.h"

namespace tervalo::test {
namespace {

const QString kSource = QStringLiteral("rst_pitr");
const QString kUser = QStringLiteral("rst_pitr");
const QString kPassword = QStringLiteral("senha 'pitr'");

// The program's archive at zip with comment as its zip comment: the end record (the last 22 bytes of
// an archive without one) gets its length, and the comment follows it.
void setComment(const QString& zip, const QByteArray& comment) {
    QByteArray bytes = readBytes(zip);
    ASSERT_GE(bytes.size(), 22);
    ASSERT_EQ(bytes.mid(bytes.size() - 22, 4), QByteArray("PK\x05\x06", 4));
    ASSERT_EQ(bytes.right(2), QByteArray(2, '\0'));
    bytes[bytes.size() - 2] = char(comment.size() & 0xFF);
    bytes[bytes.size() - 1] = char(comment.size() >> 8);
    writeBytes(zip, bytes + comment);
}

class RestoreUntil : public Restore {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Restore::SetUp());
        host = db.value(QStringLiteral("DB_HOST"));
        // What --until needs of the configured user: REPLICATION SLAVE to read the logs, BINLOG
        // MONITOR for SHOW BINARY LOGS, BINLOG REPLAY for row events, and the target's own rights.
        runAdminSql(
            QStringLiteral("DROP USER IF EXISTS '%2'@'%1'; CREATE USER '%2'@'%1' IDENTIFIED BY "
                           "'senha \\'pitr\\'';"
                           "GRANT ALL ON `rst\\_%`.* TO '%2'@'%1';"
                           "GRANT REPLICATION SLAVE, BINLOG MONITOR, BINLOG REPLAY ON *.* TO '%2'@'%1';")
                .arg(host, kUser));
        dropScratch();
        runAdminSql(
            QStringLiteral("CREATE DATABASE rst_pitr CHARACTER SET utf8mb4;"
                           "CREATE TABLE rst_pitr.notas (id INT PRIMARY KEY, texto VARCHAR(40)) CHARACTER "
                           "SET utf8mb4;"
                           "INSERT INTO rst_pitr.notas VALUES (1,'antes'),(2,'também antes');"));
        env.insert(QStringLiteral("PITR_SENHA"), kPassword);
        env.insert(QStringLiteral("TMPDIR"), root.path());  // where the drill's own server lives
    }

    void TearDown() override {
        dropScratch();
        runAdminSql(QStringLiteral("DROP USER IF EXISTS '%2'@'%1';").arg(host, kUser));
    }

    static void dropScratch() {
        QString drops = QStringLiteral("DROP DATABASE IF EXISTS rst_pitr;");
        for (const QString& name : pitrDatabases().split(u'\n', Qt::SkipEmptyParts))
            drops += QStringLiteral("DROP DATABASE IF EXISTS `%1`;").arg(name);
        runAdminSql(drops);
    }

    static QString pitrDatabases() {
        return runAdminSql(
            QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE "
                           "'rst\\_pitr\\_%' ORDER BY schema_name;"));
    }

    // A manifest as the backup writes it for a run of kSource starting now.
    static ArchiveManifest manifestNow() {
        ArchiveManifest m;
        m.programVersion = QStringLiteral("teste");
        m.database = kSource;
        m.serverVersion = QStringLiteral("10.11");
        m.dumpClientVersion = QStringLiteral("mysqldump");
        m.started = manifestMoment(QDateTime::currentDateTime().addSecs(-1));
        m.ended = m.started;
        m.consistentSnapshot = true;
        m.tables = {{QStringLiteral("notas"), 2}};
        m.totalRows = 2;
        return m;
    }

    // A real dump of kSource with its coordinates, archived by the program's Zip with the manifest.
    QString archiveWithCoordinates(ArchiveManifest& manifest) {
        manifest = manifestNow();
        const QString dump = root.path() + QStringLiteral("/pitr.sql");
        QProcess mysqldump;
        mysqldump.setStandardOutputFile(dump);
        mysqldump.start(
            QStringLiteral("mysqldump"),
            {QStringLiteral("--no-defaults"),
             QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")), QStringLiteral("-uroot"),
             QStringLiteral("--single-transaction"), QStringLiteral("--master-data=2"), kSource});
        EXPECT_TRUE(mysqldump.waitForFinished(120000));
        EXPECT_EQ(mysqldump.exitCode(), 0);
        manifest.binlog = readDumpBinlogCoordinates(dump);
        EXPECT_TRUE(manifest.binlog);
        pitrDump = readBytes(dump);
        return archiveWith(pitrDump, manifest, QStringLiteral("pitr"));
    }

    // The manifest's dump size and CRC-32 are the entry's unless the manifest names its own.
    QString archiveWith(const QByteArray& sql, ArchiveManifest manifest, const QString& name) {
        const QString zip = archiveOf(sql, name);
        if (manifest.dumpSize == 0) {
            const ArchiveEntry entry = ArchiveReader(zip).entry();
            manifest.dumpSize = entry.size;
            manifest.dumpCrc32 = entry.crc;
        }
        setComment(zip, manifestJson(manifest));
        return zip;
    }

    // tervalo-restore as the user with the replay's rights.
    Outcome restoreAs(const QStringList& args) {
        return restore(QStringList{QStringLiteral("--user"), kUser, QStringLiteral("--password-env"),
                                   QStringLiteral("PITR_SENHA")} +
                           args,
                       env);
    }

    static QString rowsOf(const QString& database) {
        return runAdminSql(QStringLiteral("SELECT id, texto FROM `%1`.notas ORDER BY id;").arg(database));
    }

    QStringList undoArchives() const {
        return QDir(folder + QStringLiteral("backup")).entryList({QStringLiteral("*.zip")}, QDir::Files);
    }

    QString host;
    QByteArray pitrDump;  // the dump of kSource in the last archiveWithCoordinates
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

// Rows inserted and one changed at t1, the mistake at t2; --until between them gives the rows of t1
// and none of the mistake: into the default new database, over an existing one (its undo archive
// written first), and in the drill's own server.
TEST_F(RestoreUntil, GivesTheRowsAsTheyStoodAtTheMoment) {
    // Code objects come through the throwaway server too, and still work in the target.
    runAdminSql(
        QStringLiteral("USE rst_pitr; CREATE VIEW v_notas AS SELECT id, texto FROM notas WHERE id < 4;"
                       "CREATE TRIGGER t_notas BEFORE INSERT ON notas FOR EACH ROW SET NEW.texto = "
                       "CONCAT(NEW.texto, '');"));
    ArchiveManifest manifest;
    const QString zip = archiveWithCoordinates(manifest);
    ASSERT_TRUE(manifest.binlog);

    runAdminSql(
        QStringLiteral("USE rst_pitr; INSERT INTO notas VALUES (3,'nota 3 – pão'),(4,'nota 4');"
                       "UPDATE notas SET texto='mudado em t1' WHERE id=1;"));
    const QDateTime t1 = QDateTime::currentDateTime();
    const QDateTime until = t1.addMSecs(1000 - t1.time().msec());
    while (QDateTime::currentDateTime() < until) QThread::msleep(50);
    runAdminSql(
        QStringLiteral("USE rst_pitr; DELETE FROM notas WHERE id IN (2,3);"
                       "UPDATE notas SET texto='mudado em t2' WHERE id=1;"));
    const QString moment = until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString atT1 = QStringLiteral("1\tmudado em t1\n2\ttambém antes\n3\tnota 3 – pão\n4\tnota 4\n");

    Outcome o = restoreAs({QStringLiteral("--until"), moment, zip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    const QString named = untilDatabaseName(kSource, until);
    EXPECT_TRUE(o.out.contains(
        QStringLiteral("Logs binários reaplicados até %1 no banco `%2`.").arg(moment, kSource)))
        << o.out.toStdString();
    EXPECT_EQ(rowsOf(named), atT1);
    EXPECT_EQ(runAdminSql(QStringLiteral("SELECT COUNT(*) FROM `%1`.v_notas;").arg(named)),
              QStringLiteral("3\n"));
    runAdminSql(QStringLiteral("INSERT INTO `%1`.notas VALUES (7,'gatilho');").arg(named));
    EXPECT_EQ(runAdminSql(QStringLiteral("SELECT texto FROM `%1`.notas WHERE id = 7;").arg(named)),
              QStringLiteral("gatilho\n"));
    runAdminSql(QStringLiteral("DELETE FROM `%1`.notas WHERE id = 7;").arg(named));
    EXPECT_EQ(rowsOf(kSource), QStringLiteral("1\tmudado em t2\n4\tnota 4\n"));
    EXPECT_TRUE(undoArchives().isEmpty());

    runAdminSql(
        QStringLiteral("CREATE DATABASE rst_pitr_copia; CREATE TABLE rst_pitr_copia.notas (id INT "
                       "PRIMARY KEY, texto VARCHAR(40)); INSERT INTO rst_pitr_copia.notas VALUES (9,'x');"));
    o = restoreAs({QStringLiteral("--until"), moment, QStringLiteral("--database"),
                   QStringLiteral("rst_pitr_copia"), zip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(rowsOf(QStringLiteral("rst_pitr_copia")), atT1);
    ASSERT_EQ(undoArchives().size(), 1);
    EXPECT_TRUE(o.out.contains(QStringLiteral("Para voltar ao estado anterior: ")));

    o = restoreAs({QStringLiteral("--drill"), QStringLiteral("--until"), moment, zip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(
        QRegularExpression(QStringLiteral("^notas +2 +2 +2 +ok$"), QRegularExpression::MultilineOption)))
        << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Logs binários reaplicados até ") + moment));
    EXPECT_EQ(pitrDatabases(), QStringLiteral("%1\nrst_pitr_copia\n").arg(named));
}

// Every binary log format, with statements that name the database and that do not: the moment is
// computed in a throwaway server, so the result is the rows as they stood and the live database is
// left exactly as it was. The second restore of each format runs after the first, one with
// gtid_strict_mode on: no replayed event ever enters the server's own binary log.
TEST_F(RestoreUntil, EveryLogFormatGivesTheMomentAndLeavesTheLiveDatabase) {
    const auto waitForNextSecond = [] {
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime next = now.addMSecs(1000 - now.time().msec());
        while (QDateTime::currentDateTime() < next) QThread::msleep(20);
        return next;
    };
    const auto checksum = [] {
        return runAdminSql(QStringLiteral("CHECKSUM TABLE rst_pitr.notas EXTENDED;"));
    };
    for (const char* format : {"ROW", "MIXED", "STATEMENT"}) {
        SCOPED_TRACE(format);
        ArchiveManifest manifest;
        const QString zip = archiveWithCoordinates(manifest);
        ASSERT_TRUE(manifest.binlog);
        const QString session =
            QStringLiteral("SET SESSION binlog_format=%1; USE rst_pitr;").arg(QLatin1String(format));
        waitForNextSecond();
        runAdminSql(session + QStringLiteral("UPDATE rst_pitr.notas SET texto='qualificado' WHERE id=1;"
                                             "UPDATE notas SET texto='sem nome do banco' WHERE id=2;"
                                             "INSERT INTO rst_pitr.notas VALUES (5,'inserida com nome');"));
        const QString moment = waitForNextSecond().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString atMoment = rowsOf(kSource);
        runAdminSql(session + QStringLiteral(
                                  "UPDATE rst_pitr.notas SET texto='engano'; DELETE FROM notas WHERE id=5;"));
        const QString later = waitForNextSecond().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString live = checksum();
        const QString liveRows = rowsOf(kSource);
        const QString gtidBefore = runAdminSql(QStringLiteral("SELECT @@gtid_binlog_pos;"));

        const QString copy = QStringLiteral("rst_pitr_%1").arg(QString::fromLatin1(format).toLower());
        Outcome o = restoreAs({QStringLiteral("--until"), moment, QStringLiteral("--database"), copy, zip});
        ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ(rowsOf(copy), atMoment);
        EXPECT_EQ(checksum(), live);
        EXPECT_EQ(rowsOf(kSource), liveRows);
        EXPECT_EQ(o.out.contains(QStringLiteral("mudanças gravadas como instruções")),
                  std::string(format) != "ROW")
            << o.out.toStdString();

        // Again, later, over the copy just made, with strict GTID order on the server.
        runAdminSql(QStringLiteral("SET GLOBAL gtid_strict_mode=ON;"));
        o = restoreAs({QStringLiteral("--until"), later, QStringLiteral("--database"), copy, zip});
        runAdminSql(QStringLiteral("SET GLOBAL gtid_strict_mode=OFF;"));
        ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ(rowsOf(copy), liveRows);
        EXPECT_EQ(checksum(), live);
        // The restores' own loads are logged under new numbers of this server; no GTID of the replayed
        // events is written again, so the position only grows.
        const QString gtidAfter = runAdminSql(QStringLiteral("SELECT @@gtid_binlog_pos;"));
        EXPECT_GT(gtidAfter.section(u'-', 2).toLongLong(), gtidBefore.section(u'-', 2).toLongLong());
        runAdminSql(QStringLiteral("DROP DATABASE `%1`;").arg(copy));
        for (const QString& undo : undoArchives()) QFile::remove(folder + QStringLiteral("backup/") + undo);
    }
}

// Each refusal comes before anything changes: no database made, the existing one as it was, no
// undo archive.
TEST_F(RestoreUntil, RefusalsChangeNothing) {
    ArchiveManifest manifest;
    const QString withCoordinates = archiveWithCoordinates(manifest);
    ASSERT_TRUE(manifest.binlog);
    ArchiveManifest noCoordinates = manifest;
    noCoordinates.binlog.reset();
    // Logs that begin after the archive's: a file before the server's first.
    const QString first =
        runAdminSql(QStringLiteral("SHOW BINARY LOGS;")).section(u'\n', 0, 0).section(u'\t', 0, 0);
    const qsizetype dot = first.lastIndexOf(u'.');
    ASSERT_GT(dot, 0);
    ArchiveManifest purged = manifest;
    purged.binlog->file = first.first(dot + 1) + QString(first.size() - dot - 1, u'0');
    const QByteArray sql = pitrDump;
    // The snapshot taken a moment ago: a moment in its second may hold changes made after it.
    ArchiveManifest snapshotNow = manifest;
    const QDateTime snapshot = QDateTime::currentDateTimeUtc().addSecs(-2);
    snapshotNow.binlog->snapshotUtc = snapshotText(snapshot);
    snapshotNow.started = manifestMoment(snapshot.addSecs(-10));
    const QString inSnapshotSecond = snapshot.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ArchiveManifest otherServer = manifest;
    otherServer.binlog->serverId = 999;
    ArchiveManifest pastTheEnd = manifest;
    pastTheEnd.binlog->position = 1'000'000'000'000;
    pastTheEnd.binlog->gtid.clear();
    ArchiveManifest otherGtid = manifest;
    otherGtid.binlog->gtid = QStringLiteral("0-77-5");
    runAdminSql(
        QStringLiteral("CREATE DATABASE rst_pitr_copia; CREATE TABLE rst_pitr_copia.notas (id INT "
                       "PRIMARY KEY, texto VARCHAR(40)); INSERT INTO rst_pitr_copia.notas VALUES (9,'x');"));
    // After the archive's start, and not yet to come on the server's clock.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    struct Row {
        QString archive;
        QString moment;
        QString message;
    };
    const std::vector<Row> rows = {
        {archive, now, QStringLiteral("não tem as coordenadas dos logs binários")},
        {archiveWith(sql, noCoordinates, QStringLiteral("sem_coordenadas")), now,
         QStringLiteral("não tem as coordenadas dos logs binários")},
        {withCoordinates, QStringLiteral("2000-01-01 00:00:00"),
         QStringLiteral("O momento 2000-01-01 00:00:00 é anterior a este backup")},
        {archiveWith(sql, purged, QStringLiteral("apagados")), now,
         QStringLiteral("Os logs binários do servidor começam em %1, depois deste backup").arg(first)},
        {withCoordinates,
         QDateTime::currentDateTime().addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
         QStringLiteral("ainda não chegou no servidor")},
        {archiveWith(sql, snapshotNow, QStringLiteral("fotografia")), inSnapshotSecond,
         QStringLiteral("cai no mesmo segundo que ela")},
        {archiveWith(sql, otherServer, QStringLiteral("outro_servidor")), now,
         QStringLiteral("server_id 1 aqui, 999 no backup")},
        {archiveWith(sql, pastTheEnd, QStringLiteral("alem_do_fim")), now,
         QStringLiteral("passa do fim do log binário")},
        {archiveWith(sql, otherGtid, QStringLiteral("outro_gtid")), now,
         QStringLiteral("Os logs binários deste servidor não são os do servidor do backup: na posição")},
    };
    for (const Row& row : rows) {
        for (const QStringList& target :
             {QStringList(), QStringList{QStringLiteral("--database"), QStringLiteral("rst_pitr_copia")}}) {
            const Outcome o =
                restoreAs(target + QStringList{QStringLiteral("--until"), row.moment, row.archive});
            EXPECT_EQ(o.exitCode, 1) << row.message.toStdString();
            EXPECT_TRUE(o.err.contains(row.message)) << o.err.toStdString();
            EXPECT_EQ(o.out, QString()) << o.out.toStdString();
        }
    }
    EXPECT_EQ(pitrDatabases(), QStringLiteral("rst_pitr_copia\n"));
    EXPECT_EQ(rowsOf(QStringLiteral("rst_pitr_copia")), QStringLiteral("9\tx\n"));
    EXPECT_TRUE(undoArchives().isEmpty());

    const Outcome bad = restoreAs({QStringLiteral("--until"), QStringLiteral("ontem"), withCoordinates});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("AAAA-MM-DD HH:MM:SS"))) << bad.err.toStdString();
}

// A right the configured user lacks is said with the GRANT that gives it, and nothing is made.
TEST_F(RestoreUntil, RefusedRightsAreSaidWithTheGrant) {
    ArchiveManifest manifest;
    const QString withCoordinates = archiveWithCoordinates(manifest);
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString account = QStringLiteral("'%1'@'%2'").arg(kUser, host);
    struct Row {
        const char* revoke;
        QString said;
        QString grant;
    };
    const std::vector<Row> rows = {
        {"GRANT ALL ON `rst\\_pitr`.* TO '%2'@'%1'; REVOKE ALL ON `rst\\_%`.* FROM '%2'@'%1';",
         QStringLiteral("o usuário %1 não tem o direito de criar o banco `rst_pitr_ate_").arg(account),
         QStringLiteral("; falta: GRANT ALL ON `rst\\_pitr\\_ate\\_%`.* TO %1;").arg(account)},
        {"REVOKE BINLOG MONITOR ON *.* FROM '%2'@'%1';",
         QStringLiteral(
             "o usuário %1 não tem o direito de listar os logs binários; falta: GRANT BINLOG MONITOR "
             "ON *.* TO %1;")
             .arg(account),
         QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.revoke);
        runAdminSql(QString::fromUtf8(row.revoke).arg(host, kUser));
        const Outcome o = restoreAs({QStringLiteral("--until"), now, withCoordinates});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(o.err.contains(row.said)) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.grant)) << o.err.toStdString();
        EXPECT_FALSE(o.err.contains(QStringLiteral("ERROR 10"))) << o.err.toStdString();
    }
}

// --info: the manifest in plain words, an archive without one, a comment that is no manifest.
TEST_F(RestoreUntil, InfoShowsTheManifest) {
    ArchiveManifest manifest;
    const QString withCoordinates = archiveWithCoordinates(manifest);
    ASSERT_TRUE(manifest.binlog);
    ArchiveManifest noCoordinates = manifest;
    noCoordinates.binlog.reset();
    const QString damaged = archiveOf(dumpText, QStringLiteral("comentario"));
    setComment(damaged, QByteArray("{\"formato\": 1"));

    struct Row {
        QString archive;
        int exitCode;
        QString out;  // what standard output holds
        QString err;  // what standard error holds
    };
    const std::vector<Row> rows = {
        {withCoordinates, 0,
         QStringLiteral("Ponto no tempo: %1 posição %2")
             .arg(manifest.binlog->file)
             .arg(manifest.binlog->position),
         QString()},
        {archiveWith(dumpText, noCoordinates, QStringLiteral("sem")), 0,
         QStringLiteral("Tabelas: 1, linhas: 2\n  notas: 2\nPonto no tempo: indisponível\n"), QString()},
        {archive, 0, QStringLiteral("Este backup não tem manifesto (feito por uma versão anterior).\n"),
         QString()},
        {damaged, 1, QString(), QStringLiteral("está danificado")},
    };
    for (const Row& row : rows) {
        const Outcome o = restore({QStringLiteral("--info"), row.archive});
        EXPECT_EQ(o.exitCode, row.exitCode) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(row.out)) << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(row.err)) << o.err.toStdString();
    }
    EXPECT_TRUE(restore({QStringLiteral("--info"), archive}).out.startsWith(QStringLiteral("Este backup")));
    EXPECT_TRUE(restore({QStringLiteral("--info"), withCoordinates})
                    .out.startsWith(QStringLiteral("Banco: rst_pitr\n")));
}

// The drill compares with the manifest's counts too: one that the dump does not bear out fails it.
TEST_F(RestoreUntil, DrillComparesWithTheManifest) {
    ArchiveManifest manifest;
    archiveWithCoordinates(manifest);
    manifest.tables = {{QStringLiteral("notas"), 3}, {QStringLiteral("sumida"), 1}};
    manifest.totalRows = 4;
    const Outcome o =
        restoreAs({QStringLiteral("--drill"), archiveWith(pitrDump, manifest, QStringLiteral("contagem"))});
    EXPECT_EQ(o.exitCode, 1);
    for (const char* line : {"^notas +2 +3 +2 +DIFERENTE$", "^sumida +0 +1 +ausente +DIFERENTE$"})
        EXPECT_TRUE(
            o.out.contains(QRegularExpression(QString::fromUtf8(line), QRegularExpression::MultilineOption)))
            << o.out.toStdString();
    EXPECT_TRUE(o.err.contains(QStringLiteral("as contagens de linhas não conferem"))) << o.err.toStdString();

    // A dump altered with its counts kept but not its size and CRC-32: the entry no longer is the
    // dump the manifest describes, and nothing is loaded.
    archiveWithCoordinates(manifest);
    manifest.dumpSize = std::uint64_t(pitrDump.size()) + 1;
    manifest.dumpCrc32 = 0x12345678;
    const Outcome altered =
        restoreAs({QStringLiteral("--drill"), archiveWith(pitrDump, manifest, QStringLiteral("alterado"))});
    EXPECT_EQ(altered.exitCode, 1);
    EXPECT_TRUE(
        altered.err.contains(QStringLiteral("O manifesto não confere com o arquivo: o dump tem %1 bytes e "
                                            "CRC-32 12345678 no manifesto, %2 bytes")
                                 .arg(pitrDump.size() + 1)
                                 .arg(pitrDump.size())))
        << altered.err.toStdString();
    EXPECT_FALSE(altered.out.contains(QStringLiteral("Restaurado em"))) << altered.out.toStdString();
}

}  // namespace
}  // namespace tervalo::test
