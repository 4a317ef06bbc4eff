#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include "archive/zip_writer.h"
#include "tests/support/files.h"
#include "tests/support/test_env.h"

namespace tervalo::test {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// The source database, the "live" one of the program folder that these tests lay out.
inline const QString kLive = QStringLiteral("rst_live");

inline QString checksums(const QString& database) {
    QString sql;
    for (const char* table : {"clientes", "itens", "vazia", "tab `x` ç"})
        sql += QStringLiteral("CHECKSUM TABLE `%1`.`%2`;")
                   .arg(database, QString::fromUtf8(table).replace(u'`', QStringLiteral("``")));
    QString result = runAdminSql(sql);
    return result.replace(database + u'.', QString());
}

class Restore : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Values that a careless reader would miscount: quotes, escapes, parentheses, separators.
        QString sql = QStringLiteral(
            "drop database if exists rst_live; create database rst_live character set utf8mb4;"
            "create table rst_live.clientes (id int primary key, nome varchar(80), obs text) character set "
            "utf8mb4;"
            "insert into rst_live.clientes values (1,'João (filial)','it''s; a \\\\ "
            "test'),(2,'x),(y','\"(\"'),"
            "(3,'São Luís',null);"
            "create table rst_live.itens (id int primary key, descricao varchar(200), preco decimal(10,2));"
            "create table rst_live.vazia (id int);"
            "create table rst_live.`tab ``x`` ç` (id int);"
            "insert into rst_live.`tab ``x`` ç` values (1),(2);"
            "grant all on `rst\\_%`.* to 'tervalo'@'127.0.0.1';");
        // Enough rows for mysqldump to split them over several extended INSERTs.
        QStringList rows;
        for (int i = 1; i <= 20000; ++i)
            rows << QStringLiteral("(%1,'Item nº %1 – pão de queijo (%2)',%3.50)")
                        .arg(i)
                        .arg(i % 7)
                        .arg(i % 1000);
        sql += QStringLiteral("insert into rst_live.itens values ") + rows.join(u',') + u';';
        runAdminSql(sql);
    }

    // Run by root, the drill's server runs as an account of its own, which must pass through the
    // folder that holds its private one: a search right for everyone, nothing more.
    static void reachableByTheDrillAccount(const QString& folder) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                          QFileDevice::ExeOther);
    }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        reachableByTheDrillAccount(root.path());
        db = databaseSandbox();
        folder = root.path() + QStringLiteral("/Sistema/");
        QDir().mkpath(folder);
        writeBytes(folder + QStringLiteral("ERP.INI"), "[SERVIDOR]\r\nSERVIDOR LOGADO=SRV\r\n");
        QProcess cfg;
        cfg.start(QStringLiteral(TERVALO_SERVERCFG),
                  {QStringLiteral("--database"), kLive, QStringLiteral("--host"),
                   db.value(QStringLiteral("DB_HOST")), QStringLiteral("--user"),
                   db.value(QStringLiteral("DB_USER")), QStringLiteral("--port"),
                   db.value(QStringLiteral("DB_PORT")), QStringLiteral("--password-stdin"),
                   folder + QStringLiteral("SRV.CFG")});
        cfg.write(db.value(QStringLiteral("DB_PASSWORD")).toUtf8() + '\n');
        cfg.closeWriteChannel();
        ASSERT_TRUE(cfg.waitForFinished(60000));
        ASSERT_EQ(cfg.exitCode(), 0);

        // A real dump of the source, archived by the program's own Zip.
        const QString dump = root.path() + QStringLiteral("/backup.sql");
        ASSERT_NO_FATAL_FAILURE(dumpDatabase(kLive, dump));
        dumpText = readBytes(dump);
        archive = root.path() + QStringLiteral("/Empresa_1_20240315.zip");
        ASSERT_TRUE(tervalo::Zip(dump, archive));
        QFile::remove(dump);
    }

    Outcome restore(const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        return restoreIn(folder, args, env);
    }

    // tervalo-restore with programFolder as its program folder.
    Outcome restoreIn(const QString& programFolder, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TERVALO_RESTORE),
                QStringList{QStringLiteral("--program-folder"), programFolder} + args);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(300000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // A copy of the archive with one byte changed at offset (negative: from the end).
    QString corrupted(qint64 offset) {
        const QString copy = root.path() + QStringLiteral("/corrompido.zip");
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(archive, copy));
        QFile f(copy);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 at = offset < 0 ? f.size() + offset : offset;
        f.seek(at);
        const char byte = f.read(1).at(0);
        f.seek(at);
        f.write(QByteArray(1, char(byte ^ 0x20)));
        return copy;
    }

    static QString scratchDatabases() {
        return runAdminSql(
            QStringLiteral("select schema_name from information_schema.schemata "
                           "where schema_name like 'rst\\_live\\_drill\\_%';"));
    }

    // A real dump of database by the real mysqldump, as the sandbox's administrator, with options.
    void dumpDatabase(const QString& database, const QString& file, const QStringList& options = {}) {
        QProcess mysqldump;
        mysqldump.setStandardOutputFile(file);
        const QStringList connection{QStringLiteral("--no-defaults"),
                                     QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
                                     QStringLiteral("-uroot")};
        mysqldump.start(QStringLiteral("mysqldump"), connection + options + QStringList{database});
        ASSERT_TRUE(mysqldump.waitForFinished(120000));
        ASSERT_EQ(mysqldump.exitCode(), 0);
    }

    // An archive of the program's own making whose one entry is sql.
    QString archiveOf(const QByteArray& sql, const QString& name = QStringLiteral("forjado")) {
        const QString dump = root.path() + u'/' + name + QStringLiteral(".sql");
        const QString zip = root.path() + u'/' + name + QStringLiteral(".zip");
        writeBytes(dump, sql);
        QFile::remove(zip);
        EXPECT_TRUE(tervalo::Zip(dump, zip));
        QFile::remove(dump);
        return zip;
    }

    QTemporaryDir root;
    QMap<QString, QString> db;
    QString folder;
    QString archive;
    QByteArray dumpText;  // the archive's entry
};

}  // namespace tervalo::test
