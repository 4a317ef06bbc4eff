/*
 * Checks InsertCounter, which counts the top-level tuples of INSERT and REPLACE statements per
 * table. Each case is counted once in a single feed and once a byte at a time, and both counts
 * must equal the expected map. Parentheses, quotes and delimiters inside strings and comments must
 * not be taken as syntax. DELIMITER must change what ends a statement.
 */
#include "dump/insert_counter.h"

#include <gtest/gtest.h>

#include <string>

using namespace tervalo;

namespace {

using Counts = std::map<QString, std::uint64_t>;

// The literal holds a NUL byte inside a string, so it is kept as a char array and later wrapped
// with sizeof - 1; building the QByteArray from a plain char pointer would stop at that NUL.
const char kBinary[] = "INSERT INTO `b` VALUES ('\0\xff(\\''),(2);";

// finish is called before rows() so that the last statement is counted even without its delimiter.
Counts count(const QByteArray& sql, std::size_t piece) {
    InsertCounter counter;
    for (qsizetype at = 0; at < sql.size(); at += qsizetype(piece))
        counter.feed(sql.constData() + at, std::min<std::size_t>(piece, std::size_t(sql.size() - at)));
    counter.finish();
    return counter.rows();
}

}  // namespace

TEST(InsertCounter, CountsTopLevelTuplesPerTable) {
    struct Row {
        const char* what;
        QByteArray sql;
        Counts expected;
    };
    // Expected maps list only tables with counted rows: a CREATE TABLE alone, a SELECT or an
    // INSERT ... SELECT adds no entry, and a qualified name is keyed by its last part.
    const Row rows[] = {
        {"extended insert", "INSERT INTO `t` VALUES (1,'a'),(2,'b'),(3,'c');", {{QStringLiteral("t"), 3}}},
        {"several statements add up",
         "INSERT INTO `t` VALUES (1);\nINSERT INTO `t` VALUES (2),(3);\n",
         {{QStringLiteral("t"), 3}}},
        {"parentheses and separators inside strings",
         "INSERT INTO `t` VALUES (1,'x),(y'),(2,\"(\"),(3,'a;b');",
         {{QStringLiteral("t"), 3}}},
        {"escaped and doubled quotes",
         "INSERT INTO `t` VALUES ('it\\'s),('),('a''b),(c'),('\\\\'),(4);",
         {{QStringLiteral("t"), 4}}},
        {"nested parentheses in a value",
         "INSERT INTO t VALUES (1, CONCAT('a', (2))), (ST_GeomFromText('POINT(1 1)'));",
         {{QStringLiteral("t"), 2}}},
        {"comments of every kind",
         "-- INSERT INTO `t` VALUES (9);\n# INSERT INTO `t` VALUES (9);\n/* INSERT INTO `t` VALUES (9); */\n"
         "/*!40000 ALTER TABLE `t` DISABLE KEYS */;\nINSERT /* (x) */ INTO `t` VALUES (1), -- (2)\n(3);",
         {{QStringLiteral("t"), 2}}},
        {"double dash without a blank is not a comment",
         "INSERT INTO t VALUES (1--1),(2);",
         {{QStringLiteral("t"), 2}}},
        {"column list, qualified name, modifiers, lower case",
         "insert ignore into `erp`.`itens` (`id`,`nome`) values (1,'a'),(2,'b');\n"
         "REPLACE INTO `itens` VALUE (3,'c');",
         {{QStringLiteral("itens"), 3}}},
        {"quoted names with backticks, blanks and accents",
         "INSERT INTO `tab ``x`` ç` VALUES (1),(2);",
         {{QStringLiteral("tab `x` ç"), 2}}},
        {"ON DUPLICATE KEY UPDATE is not a row",
         "INSERT INTO t VALUES (1),(2) ON DUPLICATE KEY UPDATE a=VALUES(a);",
         {{QStringLiteral("t"), 2}}},
        {"other statements count nothing",
         "CREATE TABLE `t` (`id` int, `n` varchar(9) DEFAULT '(');\nSELECT (1),(2);\n"
         "INSERT INTO t SELECT * FROM u;",
         {}},
        {"DELIMITER: a procedure body is one statement",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN INSERT INTO t VALUES (1),(2); END ;;\nDELIMITER ;\n"
         "INSERT INTO `t` VALUES (3);",
         {{QStringLiteral("t"), 1}}},
        {"last statement without its delimiter",
         "INSERT INTO `t` VALUES (1),(2)",
         {{QStringLiteral("t"), 2}}},
        {"binary data in a string", QByteArray(kBinary, sizeof kBinary - 1), {{QStringLiteral("b"), 2}}},
    };
    for (const Row& row : rows) {
        // Whole, and a byte at a time: every state must survive a piece boundary.
        EXPECT_EQ(count(row.sql, std::size_t(row.sql.size())), row.expected) << row.what;
        EXPECT_EQ(count(row.sql, 1), row.expected) << row.what << " (byte by byte)";
    }
}
