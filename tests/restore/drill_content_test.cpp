// The drill's content check: its own server dumped again and each table's digest compared with the
// manifest's, against a real dump of values whose text is easy to get wrong.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "backup/dump_archive.h"
#include "backup/dump_command.h"
#include "dump/archive_manifest.h"
#include "restore/content_check.h"
#include "tests/restore/restore_fixture.h"

namespace tervalo::test {
namespace {

// Name of the scratch database each DrillContent test builds, dumps and drops; the manifest
// records it as the archive's database.
const QString kTypes = QStringLiteral("rst_conteudo");

class DrillContent : public Restore {
protected:
    // A real dump of a table of every kind of value, and an empty table, with its manifest.
    QString dumpOfTypes(ArchiveManifest& manifest) {
        // An empty sql_mode lets the zero dates in, and the non-UTC session time zone is set
        // before the timestamp rows go in. The generated columns g and gs are left out of the
        // insert, which names the other fourteen, because the server computes them from id and t.
        // Row 3 puts the text 'NULL' beside real NULLs, and an empty varbinary beside an empty
        // blob.
        runAdminSql(QStringLiteral(
            "drop database if exists rst_conteudo; create database rst_conteudo; use rst_conteudo;"
            "set sql_mode = ''; set time_zone = '+09:00';"
            "create table tipos (id int primary key, f float, d double, n decimal(20,6), b bit(10), "
            "bl blob, vb varbinary(16), j json, t varchar(50) character set utf8mb4, vazio varchar(5), "
            "nulo varchar(5), zd date, zdt datetime, ts timestamp null, g int as (id * 2) virtual, "
            "gs varchar(60) character set utf8mb4 as (concat(t, '!')) stored);"
            "insert into tipos (id, f, d, n, b, bl, vb, j, t, vazio, nulo, zd, zdt, ts) values "
            "(1, 3.14159, 2.718281828459045, -12345.678901, b'1010101010', x'00ff27225c0a0d1a', "
            "x'deadbeef00', '{\"a\": [1, 2, {\"b\": \"ç\"}]}', 'ação 😀 ñ', '', NULL, '0000-00-00', "
            "'0000-00-00 00:00:00', '2024-03-10 02:30:00'),"
            "(2, -1.5e-30, 1e300, 0.000001, b'0', '', NULL, 'null', 'Ünïcödé 🎉', NULL, '', '2024-02-29', "
            "'9999-12-31 23:59:59', '2038-01-19 03:14:07'),"
            "(3, NULL, -0.0, 0, NULL, NULL, '', NULL, 'l''aspa \\\\ barra', 'NULL', 'x', NULL, NULL, NULL);"
            "create table vazia (id int);"));
        const QString dump = root.path() + QStringLiteral("/conteudo.sql");
        // dumpOfTypes returns a QString, so it cannot ASSERT; a fatal failure inside dumpDatabase
        // is still recorded here, and the method goes on.
        EXPECT_NO_FATAL_FAILURE(dumpDatabase(kTypes, dump));
        manifest = beginManifest();
        manifest.database = kTypes;
        // trimmed() drops the newline that ends the query's output.
        manifest.serverVersion = runAdminSql(QStringLiteral("select version();")).trimmed();
        manifest.dumpClientVersion = dumpClientLine(dump);
        return dump;
    }
};

TEST_F(DrillContent, RoundTripOfEveryKindOfValueMatches) {
    ArchiveManifest manifest;
    const QString dump = dumpOfTypes(manifest);
    const QString zip = root.path() + QStringLiteral("/conteudo.zip");
    archiveWithManifest(dump, zip, {}, manifest);
    // archiveWithManifest fills manifest.tables: tipos and vazia. The empty table must still carry
    // a digest.
    ASSERT_EQ(manifest.tables.size(), 2u);
    for (const TableRows& t : manifest.tables) EXPECT_TRUE(t.digest) << t.table.toStdString();

    // The drill's exit code, stdout and stderr are all checked, so a content mismatch or an
    // uncomparable table would show.
    const Outcome o = restore({QStringLiteral("--drill"), zip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Novo dump do ensaio, para conferir o conteúdo, em ")))
        << o.out.toStdString();
    EXPECT_FALSE((o.out + o.err).contains(QStringLiteral("não comparável"))) << o.out.toStdString();
    // Reached only when no ASSERT stopped the test; otherwise the next dumpOfTypes drops the
    // database before it creates it again.
    runAdminSql(QStringLiteral("drop database rst_conteudo;"));
}

// One cell changed in the dump, with its size, CRC-32 and counts in the manifest made anew: only the
// content check sees it.
TEST_F(DrillContent, OneChangedCellFailsTheDrillNamingItsTable) {
    ArchiveManifest manifest;
    const QString dump = dumpOfTypes(manifest);
    // Archiving the untouched dump first fills manifest.tables with the digests of the true
    // content, which the altered archive then keeps.
    archiveWithManifest(dump, root.path() + QStringLiteral("/original.zip"), {}, manifest);
    QByteArray sql = readBytes(dump);
    ASSERT_TRUE(sql.contains("-12345.678901"));
    // A one-digit change keeps the dump's size and row counts; only the digest of tipos can
    // differ.
    writeBytes(dump, sql.replace("-12345.678901", "-12345.678902"));
    const QString zip = root.path() + QStringLiteral("/alterado.zip");
    ZipOptions options;
    // The comment callback is given the new entry's size and CRC-32 and writes them into the
    // manifest. The archive's own integrity checks then pass, and only the content comparison can
    // fail.
    options.comment = [&manifest](std::uint64_t size, std::uint32_t crc) {
        manifest.dumpSize = size;
        manifest.dumpCrc32 = crc;
        return manifestJson(manifest);
    };
    ASSERT_TRUE(Zip(dump, zip, options));

    const Outcome o = restore({QStringLiteral("--drill"), zip});
    EXPECT_NE(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // The row count 3 appears in all three columns and the line ends in ok, so the count check
    // accepts the changed table.
    EXPECT_TRUE(o.out.contains(
        QRegularExpression(QStringLiteral("^tipos +3 +3 +3 +ok$"), QRegularExpression::MultilineOption)))
        << o.out.toStdString();
    EXPECT_TRUE(o.err.contains(
        QStringLiteral("Tabela tipos: conteúdo diferente do backup (3 linhas conferem na contagem)")))
        << o.err.toStdString();
    // vazia is unchanged, so it must not be named.
    EXPECT_FALSE(o.err.contains(QStringLiteral("Tabela vazia"))) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(
        QStringLiteral("Ensaio de restauração falhou: o conteúdo de tabelas difere do backup.")))
        << o.err.toStdString();
    runAdminSql(QStringLiteral("drop database rst_conteudo;"));
}

// The machine's option files may make the nightly dump write values otherwise (blobs in hex, the
// time zone, a character set): the drill's new dump takes those options, and only those.
TEST(DrillContentOptions, TheMachinesValueShapingOptionsAreKept) {
    struct Row {
        const char* printed;
        QStringList kept;
    };
    // The first printout keeps none of its options. The second keeps only the four that change how
    // values are written; the user, password and --where are dropped. Empty input gives an empty
    // list.
    const std::vector<Row> rows = {
        {"mysqldump would have been started with the following arguments:\n"
         "--socket=/run/mysqld/mysqld.sock --quick --quote-names --max_allowed_packet=16M \n",
         {}},
        {"mysqldump would have been started with the following arguments:\n"
         "--user=x y --password=segredo --hex-blob --skip-tz-utc --default_character_set=latin1 "
         "--loose-compatible=ansi --where=1 \n",
         {QStringLiteral("--hex-blob"), QStringLiteral("--skip-tz-utc"),
          QStringLiteral("--default_character_set=latin1"), QStringLiteral("--loose-compatible=ansi")}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed);
        // QStringList equality is ordered, so kept options must come back in the order they were
        // printed.
        EXPECT_EQ(valueShapingOptions(row.printed), row.kept);
    }
}

}  // namespace
}  // namespace tervalo::test
