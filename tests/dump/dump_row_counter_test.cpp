/*
 * Checks DumpRowCounter against InsertCounter, the full SQL reader, on mysqldump-style scripts fed
 * in pieces of every size. The per-table row counts must match the reader's wherever the fast scan
 * hands a line over to it. Per-table digests must not depend on piece size, row order or statement
 * grouping. A digest must be absent for any table whose rows the reader, not the scan, counted.
 * Each counter is used in the same order: feed the pieces, then finish, then read rows or digests.
 */
#include "dump/dump_row_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dump/insert_counter.h"

using namespace tervalo;

namespace {

using Counts = std::map<QString, std::uint64_t>;

// Feeds sql in pieces of piece bytes, the last one shorter. finish must run before rows() so that
// a last statement without a delimiter is still counted.
template <typename Counter>
Counts count(const QByteArray& sql, std::size_t piece) {
    Counter counter;
    for (qsizetype at = 0; at < sql.size(); at += qsizetype(piece))
        counter.feed(sql.constData() + at, std::min<std::size_t>(piece, std::size_t(sql.size() - at)));
    counter.finish();
    return counter.rows();
}

// A dump as mysqldump writes one (each row on a line of its own, or all on one), with a trigger whose body
// has a line that looks like an INSERT.
const QByteArray kDump =
    "-- MariaDB dump 10.19\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "DROP TABLE IF EXISTS `pedidos`;\n"
    "CREATE TABLE `pedidos` (\n  `id` int(11) NOT NULL,\n  `obs` text DEFAULT 'a;b'\n) ENGINE=InnoDB;\n"
    "LOCK TABLES `pedidos` WRITE;\n"
    "/*!40000 ALTER TABLE `pedidos` DISABLE KEYS */;\n"
    "INSERT INTO `pedidos` VALUES (1,'x),(y'),(-2,'it\\'s; \\\\'),(3,'a''b'),(4,NULL),(5,_binary 'z\\0'),"
    "(6,'--'),(7,-1.5e-05);\n"
    "INSERT INTO `pedidos` VALUES\n(8,'linha\nquebrada'),\n(9,'\\n')\n;\n"
    "/*!40000 ALTER TABLE `pedidos` ENABLE KEYS */;\n"
    "UNLOCK TABLES;\n"
    "CREATE TABLE `vazia` (`id` int);\n"
    "CREATE TABLE IF NOT EXISTS `erp`.`log` (`id` int);\n"
    "DELIMITER ;;\n"
    "/*!50003 CREATE*/ /*!50003 TRIGGER `t` AFTER INSERT ON `pedidos` FOR EACH ROW BEGIN\n"
    "INSERT INTO `log` VALUES (NEW.id);\n"
    "END */;;\n"
    "DELIMITER ;\n"
    "-- Dump completed\n";

}  // namespace

// Every piece size, so that each state of the scan meets the end of a piece.
TEST(DumpRowCounter, CountsAMysqldumpScriptInPiecesOfAnySize) {
    // pedidos gets 7 tuples from the first INSERT and 2 from the second, so 9. The parentheses
    // inside strings such as 'x),(y' add nothing, and the trigger body's INSERT leaves log at 0.
    // Tables only created appear with 0, and erp.log is keyed by its last name part.
    const Counts expected{
        {QStringLiteral("pedidos"), 9}, {QStringLiteral("vazia"), 0}, {QStringLiteral("log"), 0}};
    // Piece sizes run from 1 up to the whole script, so every position in the text falls at the
    // end of some piece.
    for (std::size_t piece = 1; piece <= std::size_t(kDump.size()); ++piece)
        ASSERT_EQ(count<DumpRowCounter>(kDump, piece), expected) << "pieces of " << piece;
}

// Lines the scan does not read on its own go to the SQL reader, from the start of the line or from
// the byte where the scan stopped; the counts are the reader's.
TEST(DumpRowCounter, CountsAsTheSqlReaderWhereTheScanHandsOver) {
    struct Case {
        const char* what;
        QByteArray sql;
        std::uint64_t rows;  // of table t
    };
    // The last cases leave a tuple open at the end of the text; the open tuple still counts,
    // giving 2.
    const Case cases[] = {
        {"nested parentheses", "INSERT INTO `t` VALUES (1,POINT(1,2)),(2,3);\n", 2},
        {"a comment inside a tuple", "INSERT INTO `t` VALUES (1 /* ( */),(2);\n", 2},
        {"a line comment ends the line", "INSERT INTO `t` VALUES (1 -- (\n),(2);\n", 2},
        {"a double-quoted string", "INSERT INTO `t` VALUES (\"(\"),(2);\n", 2},
        {"\\N outside strings", "INSERT INTO `t` VALUES (\\N),(2);\n", 2},
        {"a blank between tuples", "INSERT INTO `t` VALUES (1), (2),(3);\n", 3},
        {"ON DUPLICATE KEY UPDATE", "INSERT INTO `t` VALUES (1),(2) ON DUPLICATE KEY UPDATE a=VALUES(a);\n",
         2},
        {"a backslash ends a line inside a string", "INSERT INTO `t` VALUES ('a\\\n'),(2);\n);\n", 2},
        {"a tuple over two lines", "INSERT INTO `t` VALUES (1,\n2),(3);\n", 2},
        {"INSERT IGNORE and REPLACE",
         "INSERT IGNORE INTO `t` VALUES (1);\nREPLACE INTO `t` VALUES (2),(3);\n", 3},
        {"a column list", "INSERT INTO `t` (`a`, `b``c`) VALUES (1,2),(3,4);\n", 2},
        {"a statement after the INSERT on its line",
         "INSERT INTO `t` VALUES (1); INSERT INTO `t` VALUES (2);\n", 2},
        {"no delimiter at the end", "INSERT INTO `t` VALUES (1),(2", 2},
        {"cut inside a string", "INSERT INTO `t` VALUES (1),('abc", 2},
        {"a statement open on the line before", "SELECT 1\n;INSERT INTO `t` VALUES (1);\n", 1},
        {"lower case", "insert into `t` values (1),(2);\n", 2},
    };
    for (const Case& c : cases) {
        const Counts expected{{QStringLiteral("t"), c.rows}};
        // The reader, fed in one piece larger than any case, must itself produce the expected
        // count; only then is the scan compared piece by piece.
        ASSERT_EQ(count<InsertCounter>(c.sql, 1 << 20), expected) << c.what;
        for (std::size_t piece = 1; piece <= std::size_t(c.sql.size()); ++piece)
            ASSERT_EQ(count<DumpRowCounter>(c.sql, piece), expected) << c.what << ", pieces of " << piece;
    }
}

namespace {

using Digests = std::map<QString, std::uint64_t>;

// The default piece of 1 << 20 bytes is larger than any test text, so the default digest is that
// of the whole text in one feed.
Digests digests(const QByteArray& sql, std::size_t piece = 1 << 20) {
    DumpRowCounter counter;
    for (qsizetype at = 0; at < sql.size(); at += qsizetype(piece))
        counter.feed(sql.constData() + at, std::min<std::size_t>(piece, std::size_t(sql.size() - at)));
    counter.finish();
    return counter.digests();
}

}  // namespace

// The digest of every table whose rows the scan read, the same whatever the pieces.
TEST(DumpRowCounter, DigestsTheRowsInPiecesOfAnySize) {
    const Digests whole = digests(kDump);
    // Three entries: pedidos with a nonzero digest, and vazia and log, which have no rows and
    // therefore a zero digest.
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_NE(whole.at(QStringLiteral("pedidos")), 0u);
    EXPECT_EQ(whole.at(QStringLiteral("vazia")), 0u);
    // The whole-text digest is already known, so piece sizes stop one short of the full length.
    for (std::size_t piece = 1; piece < std::size_t(kDump.size()); ++piece)
        ASSERT_EQ(digests(kDump, piece), whole) << "pieces of " << piece;
}

// The digest follows the rows' text, not their order or how the statements group them.
TEST(DumpRowCounter, DigestChangesWithTheRowsAlone) {
    const QByteArray base = "INSERT INTO `t` VALUES (1,'a b',NULL),(2,'',-0.5),(3,'\\\\','x''y');\n";
    const std::uint64_t digest = digests(base).at(QStringLiteral("t"));
    struct Case {
        const char* what;
        QByteArray sql;
        bool same;
    };
    // Reordering rows, splitting them over statements and naming the columns keep the digest. A
    // changed cell, NULL in place of '', cells swapped between rows and a repeated row each change
    // it, so a duplicated row does not cancel itself out.
    const Case cases[] = {
        {"rows in another order", "INSERT INTO `t` VALUES (3,'\\\\','x''y'),(1,'a b',NULL),(2,'',-0.5);\n",
         true},
        {"rows over two statements, one per line",
         "INSERT INTO `t` VALUES (2,'',-0.5);\nINSERT INTO `t` VALUES\n(3,'\\\\','x''y'),\n(1,'a b',NULL);\n",
         true},
        {"a column list",
         "INSERT INTO `t` (`a`, `b`, `c`) VALUES (1,'a b',NULL),(2,'',-0.5),(3,'\\\\','x''y');\n", true},
        {"one changed cell", "INSERT INTO `t` VALUES (1,'a c',NULL),(2,'',-0.5),(3,'\\\\','x''y');\n", false},
        {"NULL for ''", "INSERT INTO `t` VALUES (1,'a b',NULL),(2,NULL,-0.5),(3,'\\\\','x''y');\n", false},
        {"two cells swapped between rows",
         "INSERT INTO `t` VALUES (1,'',NULL),(2,'a b',-0.5),(3,'\\\\','x''y');\n", false},
        {"a row twice",
         "INSERT INTO `t` VALUES (1,'a b',NULL),(1,'a b',NULL),(2,'',-0.5),(3,'\\\\','x''y');\n", false},
    };
    for (const Case& c : cases) {
        const Digests other = digests(c.sql);
        // Each variant must still give t a digest, so the comparison is never against a missing
        // value.
        ASSERT_EQ(other.count(QStringLiteral("t")), 1u) << c.what;
        EXPECT_EQ(other.at(QStringLiteral("t")) == digest, c.same) << c.what;
    }
}

// Where the reader counts a table's rows, the text as written is not hashed: no digest is known.
TEST(DumpRowCounter, NoDigestWhereTheReaderCounts) {
    // t has a tuple with POINT(...) and v has an unquoted name; both go to the reader, so only u
    // keeps a digest, equal to its digest when it stands alone.
    const QByteArray sql =
        "INSERT INTO `t` VALUES (1),(2,POINT(1,2));\nINSERT INTO `u` VALUES (1);\n"
        "INSERT INTO v VALUES (1);\n";
    for (const std::size_t piece : {1, 5, 1 << 20})
        EXPECT_EQ(digests(sql, piece),
                  (Digests{{QStringLiteral("u"),
                            digests("INSERT INTO `u` VALUES (1);\n").at(QStringLiteral("u"))}}))
            << "pieces of " << piece;
}

// A doubled backtick, a 300-byte name and an empty name must be keyed exactly as the reader keys
// them; the reader turns `a``b` into a`b.
TEST(DumpRowCounter, NamesAsTheSqlReaderDoes) {
    const QByteArray longName(300, 'n');
    const QByteArray sql = "INSERT INTO `a``b` VALUES (1);\nINSERT INTO `" + longName +
                           "` VALUES (1),(2);\n" + "INSERT INTO `` VALUES (1);\n";
    const Counts reader = count<InsertCounter>(sql, 1 << 20);
    EXPECT_EQ(reader.at(QStringLiteral("a`b")), 1u);
    for (const std::size_t piece : {1, 7, 1 << 20}) EXPECT_EQ(count<DumpRowCounter>(sql, piece), reader);
}
