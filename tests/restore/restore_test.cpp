#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "backup/zip_writer.h"
#include "tests/support/files.h"
#include "tests/support/test_env.h"

using namespace tervalo::test;

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// The source database, the "live" one of the program folder that these tests lay out.
const QString kLive = QStringLiteral("rst_live");

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms = {}) {
    writeBytes(path, bytes, perms);
}

QString checksums(const QString& database) {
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

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        db = databaseSandbox();
        folder = root.path() + QStringLiteral("/Sistema/");
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("ERP.INI"), "[SERVIDOR]\r\nSERVIDOR LOGADO=SRV\r\n");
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
        QProcess mysqldump;
        mysqldump.setStandardOutputFile(dump);
        mysqldump.start(QStringLiteral("mysqldump"),
                        {QStringLiteral("--no-defaults"),
                         QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
                         QStringLiteral("-uroot"), kLive});
        ASSERT_TRUE(mysqldump.waitForFinished(60000));
        ASSERT_EQ(mysqldump.exitCode(), 0);
        archive = root.path() + QStringLiteral("/Empresa_1_20240315.zip");
        ASSERT_TRUE(tervalo::Zip(dump, archive));
        QFile::remove(dump);
    }

    Outcome restore(const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TERVALO_RESTORE),
                QStringList{QStringLiteral("--program-folder"), folder} + args);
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

    QTemporaryDir root;
    QMap<QString, QString> db;
    QString folder;
    QString archive;
};

TEST_F(Restore, IntoASecondDatabaseWithTheSameChecksums) {
    runAdminSql(QStringLiteral("drop database if exists rst_copia;"));
    const Outcome o = restore({QStringLiteral("--database"), QStringLiteral("rst_copia"), archive});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("no banco `rst_copia`"))) << o.out.toStdString();
    // Standard error is not a terminal here: plain progress lines.
    EXPECT_TRUE(o.err.contains(QStringLiteral("Restaurando: "))) << o.err.toStdString();
    EXPECT_EQ(checksums(QStringLiteral("rst_copia")), checksums(kLive));
}

TEST_F(Restore, DrillCountsEveryTableAndDropsItsScratchDatabase) {
    const Outcome o = restore({QStringLiteral("--drill"), archive});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    for (const QString& line :
         {QStringLiteral("clientes +3 +3 +ok"), QStringLiteral("itens +20000 +20000 +ok"),
          QStringLiteral("vazia +0 +0 +ok"), QStringLiteral("tab `x` ç +2 +2 +ok")})
        EXPECT_TRUE(o.out.contains(QRegularExpression(QStringLiteral("^") + line + QStringLiteral("$"),
                                                      QRegularExpression::MultilineOption)))
            << line.toStdString() << "\n"
            << o.out.toStdString();
    EXPECT_EQ(scratchDatabases(), QString());
}

TEST_F(Restore, OneCorruptedByteFailsRestoreAndDrill) {
    // A byte of the compressed data, and a byte of the CRC-32 in the central directory (the
    // data then inflates cleanly and only the check can catch it).
    QFile f(archive);
    const qint64 size = f.size();
    const qint64 centralCrc =
        size - 22 - (46 + 10) + 16;  // end record, one central header, name "backup.sql"
    for (const qint64 offset : {size / 2, centralCrc}) {
        const QString bad = corrupted(offset);
        runAdminSql(QStringLiteral("drop database if exists rst_ruim;"));
        const Outcome r = restore({QStringLiteral("--database"), QStringLiteral("rst_ruim"), bad});
        EXPECT_EQ(r.exitCode, 1) << offset;
        EXPECT_TRUE(r.err.contains(QStringLiteral("está danificado"))) << r.err.toStdString();
        // The database that this restore created goes with the failure.
        EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_ruim';")), QString());

        const Outcome d = restore({QStringLiteral("--drill"), bad});
        EXPECT_EQ(d.exitCode, 1) << offset;
        EXPECT_TRUE(d.err.contains(QStringLiteral("está danificado"))) << d.err.toStdString();
        EXPECT_EQ(scratchDatabases(), QString());
    }
}

TEST_F(Restore, LiveDatabaseOnlyWithReplaceLive) {
    runAdminSql(QStringLiteral("insert into rst_live.vazia values (42);"));
    const Outcome refused = restore({QStringLiteral("--database"), kLive, archive});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--replace-live"))) << refused.err.toStdString();
    EXPECT_EQ(runAdminSql(QStringLiteral("select count(*) from rst_live.vazia;")).trimmed(),
              QStringLiteral("1"));

    const Outcome replaced =
        restore({QStringLiteral("--database"), kLive, QStringLiteral("--replace-live"), archive});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_TRUE(replaced.out.startsWith(QStringLiteral("Substituindo o banco em uso `rst_live`")))
        << replaced.out.toStdString();
    EXPECT_EQ(runAdminSql(QStringLiteral("select count(*) from rst_live.vazia;")).trimmed(),
              QStringLiteral("0"));
}

TEST_F(Restore, PasswordInNoProcessArguments) {
    // A mysql in front of the real one: while it runs, it looks for the password in the
    // arguments of every process, then hands over with the option-file descriptor still open.
    const QString bin = root.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    writeFile(bin + QStringLiteral("/mysql"),
              "#!/bin/sh\n"
              "for f in /proc/[0-9]*/cmdline; do\n"
              "  if tr '\\0' '\\n' < \"$f\" 2>/dev/null | grep -qF \"$SENHA_TESTE\"; then echo \"$f\" >> "
              "\"$ACHADOS\"; fi\n"
              "done\n"
              "echo ran >> \"$ACHADOS.ran\"\n"
              "exec " +
                  QStandardPaths::findExecutable(QStringLiteral("mysql")).toUtf8() + " \"$@\"\n",
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString found = root.path() + QStringLiteral("/achados");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("SENHA_TESTE"), db.value(QStringLiteral("DB_PASSWORD")));
    env.insert(QStringLiteral("SENHA_RESTAURACAO"), db.value(QStringLiteral("DB_PASSWORD")));
    env.insert(QStringLiteral("ACHADOS"), found);

    // The server file's password, and one from the environment (the server file's is then wrong).
    runAdminSql(QStringLiteral("drop database if exists rst_senha;"));
    Outcome o = restore({QStringLiteral("--drill"), archive}, env);
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    o = restore({QStringLiteral("--password-env"), QStringLiteral("SENHA_RESTAURACAO"),
                 QStringLiteral("--database"), QStringLiteral("rst_senha"), archive},
                env);
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_FALSE(QFile::exists(found)) << "password seen in the arguments of a process";
    QFile ran(found + QStringLiteral(".ran"));
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_GE(ran.readAll().count("ran"), 5);
}

TEST_F(Restore, BadOptionsTouchNothing) {
    struct Row {
        QStringList args;
        const char* message;
    };
    const QString missing = root.path() + QStringLiteral("/nao-existe.zip");
    const Row rows[] = {
        {{QStringLiteral("--database"), QStringLiteral("rst_x"), missing}, "não existe"},
        {{QStringLiteral("--database"), QStringLiteral("rst_x")}, "ARQUIVO"},
        {{archive}, "--database NOME ou --drill"},
        {{QStringLiteral("--database"), QString(), archive}, "vazio"},
        {{QStringLiteral("--drill"), QStringLiteral("--database"), QStringLiteral("rst_x"), archive},
         "--drill"},
        {{QStringLiteral("--password=segredo"), QStringLiteral("--drill"), archive}, "linha de comando"},
        {{QStringLiteral("--drill"), QStringLiteral("--port"), QStringLiteral("70000"), archive},
         "porta inválida"},
        {{QStringLiteral("--drill"), QStringLiteral("--sem-isso"), archive}, "sem-isso"},
    };
    for (const Row& row : rows) {
        const Outcome o = restore(row.args);
        EXPECT_EQ(o.exitCode, 2) << row.message;
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(row.message))) << o.err.toStdString();
        EXPECT_FALSE(o.err.contains(QStringLiteral("segredo")));
    }
    EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_x';")), QString());
}

}  // namespace
