/*
 * Exercises StatementGuard by feeding SQL text to it in pieces of chosen sizes, then collecting
 * what it lets through to a sink, what it reports, and the message of any StatementRefused it
 * throws. The guard helper builds one guard per run and sets its options before the first feed. It
 * then calls feed once per piece and finish once, and reads tablesCreated, createsProgramObjects,
 * definers and eventsDisabled only after finish returns. The tests check four things: text a dump
 * writes passes byte for byte however it is split; definers can be rewritten; events can be
 * created disabled; and statements no dump writes are refused before their delimiter reaches the
 * sink.
 */
#include "dump/statement_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

using namespace tervalo;

// Shows a message as text in a failed expectation.
void PrintTo(const QString& text, std::ostream* os) {
    *os << text.toStdString();
}

namespace {

// Everything one run produced. When a refusal is thrown, the report fields keep their defaults,
// while passed keeps whatever the sink received before the throw.
struct Outcome {
    // Grows across feed calls, so in a refused run it shows how far the guard let text through
    // before it threw.
    QByteArray passed;  // what reached the sink
    QString refusal;    // the message, empty when accepted
    // Names from tablesCreated, in the order the guard reports them; view names are not expected
    // here even when a table of that name was created first.
    QStringList tables;
    // Copy of createsProgramObjects, true once a view, trigger, routine or event was seen.
    bool programs = false;
    QStringList definers;  // "kind name definer"
    // Copy of eventsDisabled; stays 0 when the run is refused.
    int eventsDisabled = 0;
};

// Formats a DefinerSeen as "kind name definer", for example "trigger trg root@localhost", so that
// whole lists can be compared with one EXPECT_EQ.
QString describe(const DefinerSeen& d) {
    // Indexed by int(d.object), so this order has to match the order of the object kinds in
    // DefinerSeen.
    static const char* const kinds[] = {"view", "trigger", "routine", "event"};
    return QString::fromLatin1(kinds[int(d.object)]) + u' ' + d.name + u' ' + d.definer;
}

// Runs sql through a guard in pieces of the given size.
Outcome guard(const QByteArray& sql, std::size_t piece, const QString& target = QStringLiteral("erp"),
              bool caseInsensitive = false, std::uint64_t limit = 0, bool rewriteDefiners = false,
              bool disableEvents = false) {
    // Filled as the run goes; returned whole whether the guard accepts the input or refuses it.
    Outcome outcome;
    // The target database and case handling are fixed at construction; qualifying a name with the
    // target is accepted, while qualifying it with any other database is refused in the tests
    // below.
    StatementGuard g(target, caseInsensitive);
    // Callers pass 0 except for the row that checks the length refusal, which passes 4096.
    g.setStatementLimit(limit);
    g.setRewriteDefiners(rewriteDefiners);
    g.setDisableEvents(disableEvents);
    // The only way output leaves the guard; chunks are appended in the order they arrive, so
    // passed is exactly what a client would have read.
    const GuardSink sink = [&](const char* data, std::size_t size) {
        outcome.passed.append(data, qsizetype(size));
    };
    // Both feed and finish may throw StatementRefused, so the reports are read inside the try only
    // after finish has returned.
    try {
        // Splits sql at every multiple of piece. For example, 10 bytes with a piece of 7 feed
        // bytes 0 to 6 and then 7 to 9, with std::min cutting the last piece to 3.
        for (qsizetype at = 0; at < sql.size(); at += qsizetype(piece))
            g.feed(sql.constData() + at, std::min<std::size_t>(piece, std::size_t(sql.size() - at)), sink);
        // Needed for a final statement without a delimiter, such as the "UNLOCK TABLES" row, which
        // only reaches the sink here.
        g.finish(sink);
        outcome.tables = g.tablesCreated();
        outcome.programs = g.createsProgramObjects();
        // Keeps the guard's order of definers, so the expectations list them as they appear in the
        // input.
        for (const DefinerSeen& d : g.definers()) outcome.definers << describe(d);
        outcome.eventsDisabled = g.eventsDisabled();
    } catch (const StatementRefused& e) {
        // Text reaching the sink before the throw stays in outcome.passed, so callers can check
        // how much escaped.
        outcome.refusal = e.message();
    }
    return outcome;
}

// Builds the usual refusal message from the line and excerpt. The line is where the refused
// statement's first word sits, counting from 1, so "UNLOCK TABLES;\n\nUSE erp;" gives 3.
QString refusal(int line, const QString& excerpt) {
    return QStringLiteral("O backup contém uma instrução que um dump do banco não tem (linha %1): ")
               .arg(line) +
           excerpt;
}

// What mysqldump and mariadb-dump write, piece by piece (MariaDB 10.x/11.x, MySQL 5.7/8.0).
const char kMariaDbHeader[] =
    "/*M!999999\\- enable the sandbox mode */ \n"
    "-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)\n"
    "--\n-- Host: localhost    Database: erp\n"
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
    "/*!40103 SET TIME_ZONE='+00:00' */;\n"
    "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
    "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
    "/*M!100616 SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY, NOTE_VERBOSITY=0 */;\n"
    "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n\n"
    "--\n-- Position to start replication or point-in-time recovery from\n--\n\n"
    "-- CHANGE MASTER TO MASTER_LOG_FILE='mysql-bin.000003', MASTER_LOG_POS=2277;\n"
    "-- SET GLOBAL gtid_slave_pos='0-1-12';\n";

// One table as a dump writes it. Semicolons, parentheses, escaped quotes and backslashes sit
// inside string literals; there are _binary, hex and bit literals, TRUE, DEFAULT and a negative
// exponent. A foreign key is qualified with erp, which is the target in the passing tests, so none
// of these may be taken for a statement's end or a foreign name.
const char kTable[] =
    "DROP TABLE IF EXISTS `clientes`;\n"
    "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
    "/*!40101 SET character_set_client = utf8mb4 */;\n"
    "CREATE TABLE `clientes` (\n"
    "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
    "  `nome` varchar(80) NOT NULL DEFAULT 'x;y',\n"
    "  `criado` timestamp NULL DEFAULT current_timestamp() ON UPDATE current_timestamp(),\n"
    "  `saldo` decimal(10,2) DEFAULT -1.50,\n"
    "  `pai` int(11) DEFAULT NULL,\n"
    "  PRIMARY KEY (`id`),\n"
    "  CONSTRAINT `fk_pai` FOREIGN KEY (`pai`) REFERENCES `erp`.`clientes` (`id`) ON DELETE CASCADE\n"
    ") ENGINE=InnoDB AUTO_INCREMENT=4 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
    "/*!40101 SET character_set_client = @saved_cs_client */;\n"
    "LOCK TABLES `clientes` WRITE;\n"
    "/*!40000 ALTER TABLE `clientes` DISABLE KEYS */;\n"
    "INSERT INTO `clientes` VALUES (1,'João (filial)','it\\'s; a \\\\ test',-1.5e-10,NULL),\n"
    "(2,'x),(y',_binary '\\0\\'',0x00FF27,X'0F'),(3,b'101',\"(\",TRUE,DEFAULT);\n"
    "INSERT IGNORE INTO `erp`.`clientes` (`id`, `nome`) VALUES (4,'a');\n"
    "REPLACE INTO `clientes` VALUES (5,'b');\n"
    "/*!40000 ALTER TABLE `clientes` ENABLE KEYS */;\n"
    "UNLOCK TABLES;\n";

// Session variables set without version comments, and a view made of constants that a later real
// view of the same name replaces.
const char kMySqlPieces[] =
    "/*!50503 SET NAMES utf8mb4 */;\n"
    "/*!50001 DROP VIEW IF EXISTS `v`*/;\n"
    "SET @saved_cs_client     = @@character_set_client;\n"
    "/*!50001 CREATE VIEW `v` AS SELECT \n 1 AS `pedido`,\n 1 AS `cliente`*/;\n"
    "SET character_set_client = @saved_cs_client;\n";

const char kPrograms[] =
    "/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
    "/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
    "/*!50001 VIEW `v` AS select `p`.`id` AS `pedido`,`c`.`nome` AS `cliente` from (`pedidos` `p` join "
    "`erp`.`clientes` `c` on(`c`.`id` = `p`.`cliente`)) where `p`.`total` > 0 */;\n"
    "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
    "/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION' */ ;\n"
    "DELIMITER ;;\n"
    "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 trigger trg before insert on pedidos "
    "for each row begin if new.total < 0 then set new.total = 0; end if; end */;;\n"
    "DELIMITER ;\n"
    "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
    "/*!50003 DROP PROCEDURE IF EXISTS `p` */;\n"
    "DELIMITER ;;\n"
    "CREATE DEFINER=`root`@`localhost` PROCEDURE `p`(in cli int, out tot decimal(10,2))\n"
    "begin select sum(total) into tot from pedidos p, erp.clientes c where c.id = p.cliente and c.id = cli; "
    "end ;;\n"
    "CREATE DEFINER=`root`@`localhost` FUNCTION `f`(x int) RETURNS varchar(10) CHARSET utf8mb4\n"
    "    DETERMINISTIC\nreturn concat(x, 'a;b') ;;\n"
    "/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `ev` ON SCHEDULE EVERY 1 DAY "
    "STARTS '2024-01-01 00:00:00' ON COMPLETION NOT PRESERVE ENABLE DO delete from pedidos where total = 0 "
    "*/ ;;\n"
    "DELIMITER ;\n"
    "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n"
    "-- Dump completed on 2026-12-13  6:15:29\n";

// A routine's body that names columns by their tables, aliases, derived tables and records.
const char kQualifiedColumns[] =
    "DELIMITER ;;\n"
    "CREATE DEFINER=`root`@`localhost` PROCEDURE `q`()\n"
    "begin\n"
    "  declare r row type of pedidos;\n"
    "  set r.total = 0;\n"
    "  for rec in (select p.id, replace(c.nome, 'a', 'b') as n from pedidos p left join clientes as c using "
    "(id)\n"
    "      where exists (select 1 from itens i where i.pedido = p.id)) do\n"
    "    set @x = rec.id;\n"
    "  end for;\n"
    "  insert into log (a) select d.id from (select id from pedidos) d, `clientes` `c2` where c2.id = d.id\n"
    "    on duplicate key update log.a = d.id;\n"
    "  update pedidos p, erp.clientes c set p.total = c.saldo where c.id = p.cliente;\n"
    "  delete p from pedidos p join clientes c on c.id = p.cliente where c.id = 0;\n"
    "  select t.*, erp.t.id from pedidos t;\n"
    "end ;;\n"
    "CREATE TRIGGER g BEFORE UPDATE ON pedidos FOR EACH ROW SET NEW.total = OLD.total + new.desconto ;;\n"
    "DELIMITER ;\n";

}  // namespace

// Every input here is what a dump writes, so for every split the guard must refuse nothing and
// pass every byte unchanged.
TEST(StatementGuard, PassesWhatADumpWritesUnchanged) {
    struct Row {
        const char* what;
        QByteArray sql;
        // erp by default, the same database the texts qualify names with, so such names count as
        // the target's own.
        QString target = QStringLiteral("erp");
        // Only the row whose names differ from the target in case turns this on; without it those
        // names would be taken for another database.
        bool caseInsensitive = false;
    };
    // The last row checks that finish releases a statement that no delimiter ends.
    const Row rows[] = {
        {"MariaDB header, sandbox line, replication comments", kMariaDbHeader},
        {"a table with its rows", kTable},
        {"MySQL 8 session variables and a view's stand-in", kMySqlPieces},
        {"view, trigger, routines and event", kPrograms},
        {"columns qualified by tables, aliases and records", kQualifiedColumns},
        {"a database name in another case, names compared without case",
         "DROP TABLE IF EXISTS `ERP`.`clientes`;\nLOCK TABLES `Erp`.`t` WRITE;", QStringLiteral("erp"), true},
        {"last statement without a delimiter", "UNLOCK TABLES"},
    };
    for (const Row& row : rows) {
        // A piece of 1 byte splits every word, quote and comment across feeds; 7 gives uneven
        // splits; the whole size is a single feed. The output must be the same for all three.
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(row.sql.size())}) {
            const Outcome outcome = guard(row.sql, piece, row.target, row.caseInsensitive);
            EXPECT_EQ(outcome.refusal, QString()) << row.what << ", pieces of " << piece;
            // Byte-for-byte equality, so any rewrite, dropped comment or held-back tail would fail
            // here.
            EXPECT_EQ(outcome.passed, row.sql) << row.what << ", pieces of " << piece;
        }
    }
}

// Checks what the guard reports after a clean run, not the bytes it passes.
TEST(StatementGuard, ReportsTablesAndProgramObjects) {
    // Only CREATE TABLE `clientes` counts; the header's SET lines and the table's LOCK, INSERT and
    // ALTER statements add no tables.
    const Outcome tables = guard(QByteArray(kMariaDbHeader) + kTable, 4096);
    EXPECT_EQ(tables.tables, QStringList{QStringLiteral("clientes")});
    // False because a table dump has no view, trigger, routine or event.
    EXPECT_FALSE(tables.programs);

    // A view's stand-in table is no base table once the view replaces it.
    const Outcome programs =
        guard(QByteArray(kTable) + "CREATE TABLE `v` (\n  `pedido` tinyint NOT NULL\n) ENGINE=MyISAM;\n" +
                  kPrograms,
              4096);
    // A table named v followed by a view v, as a dump writes them, must not be refused.
    EXPECT_EQ(programs.refusal, QString());
    // v is left out of tables because the view of the same name replaces the table created before
    // it.
    EXPECT_EQ(programs.tables, QStringList{QStringLiteral("clientes")});
    // True because kPrograms creates a view, a trigger, routines and an event.
    EXPECT_TRUE(programs.programs);
}

// Runs the same input with rewriting off and on, expecting the same definers reported both ways
// and only the passed text to differ.
TEST(StatementGuard, RewritesDefinersToTheLoadingAccount) {
    // Adds the definer forms a dump does not write: single quotes, DEFINER = CURRENT_USER with
    // spaces, and an unquoted account followed by a comment.
    const QByteArray sql = QByteArray(kPrograms) +
                           "DELIMITER ;;\n"
                           "CREATE DEFINER='adm'@'%' PROCEDURE `p2`() SELECT 1 ;;\n"
                           "CREATE DEFINER = CURRENT_USER FUNCTION `f2`() RETURNS int RETURN 1 ;;\n"
                           "CREATE DEFINER=adm@localhost /* c */ TRIGGER `g2` AFTER DELETE ON pedidos FOR "
                           "EACH ROW SET @a = 1 ;;\n"
                           "DELIMITER ;\n";
    // Expected text when rewriting: each account becomes CURRENT_USER.
    QByteArray rewritten = sql;
    rewritten.replace("DEFINER=`root`@`localhost` ", "DEFINER=CURRENT_USER ")
        .replace("DEFINER=`root`@`localhost`*/", "DEFINER=CURRENT_USER */")
        .replace("DEFINER='adm'@'%' ", "DEFINER=CURRENT_USER ")
        .replace("DEFINER=adm@localhost /* c */ ", "DEFINER=CURRENT_USER ");
    // Accounts appear without their quotes, so 'adm'@'%' shows as adm@%. The function f2, already
    // defined by CURRENT_USER, is not listed.
    const QStringList definers{
        QStringLiteral("view v root@localhost"),    QStringLiteral("trigger trg root@localhost"),
        QStringLiteral("routine p root@localhost"), QStringLiteral("routine f root@localhost"),
        QStringLiteral("event ev root@localhost"),  QStringLiteral("routine p2 adm@%"),
        QStringLiteral("trigger g2 adm@localhost"),
    };
    // Every split size is run with rewriting off and on.
    for (const bool rewrite : {false, true}) {
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(sql.size())}) {
            const Outcome outcome = guard(sql, piece, QStringLiteral("erp"), false, 0, rewrite);
            EXPECT_EQ(outcome.refusal, QString()) << "pieces of " << piece;
            // With rewriting off the input must come back unchanged; with it on, it must match the
            // rewritten text.
            EXPECT_EQ(outcome.passed, rewrite ? rewritten : sql) << "pieces of " << piece;
            EXPECT_EQ(outcome.definers, definers) << "pieces of " << piece;
        }
    }
}

// Each event is passed on created disabled; only the words of its head before DO change, never a
// name, string, comment or the body.
TEST(StatementGuard, PassesEventsOnDisabled) {
    // One event statement, given without its delimiter, and the exact text the guard must pass for
    // it.
    struct Row {
        const char* what;
        // The event as written, before DELIMITER lines are added around it.
        QByteArray event;
        QByteArray disabled;  // what is passed on
        int counted;          // events that would have been created enabled
    };
    // The status keyword goes in place of %1. The COMMENT and the body both hold the string
    // 'ENABLE', and these must stay untouched.
    const QByteArray dumped =
        "/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `ev` ON SCHEDULE EVERY 1 DAY "
        "STARTS '2024-01-01 00:00:00' ON COMPLETION NOT PRESERVE %1 COMMENT 'ENABLE' DO "
        "update clientes set nome = 'ENABLE' where id = 0 */";
    // Copies the template before replacing, because QByteArray::replace changes the array it is
    // called on.
    const auto form = [&](const char* status) { return QByteArray(dumped).replace("%1", status); };
    const Row rows[] = {
        {"ENABLE in a dump's version comments", form("ENABLE"), form("DISABLE"), 1},
        {"DISABLE ON SLAVE in a dump's version comments", form("DISABLE ON SLAVE"), form("DISABLE    "), 0},
        {"DISABLE stays", form("DISABLE"), form("DISABLE"), 0},
        {"DISABLE ON REPLICA, a comment between",
         "CREATE EVENT e ON SCHEDULE EVERY 1 DAY disable on/**/replica DO SET @a = 1",
         "CREATE EVENT e ON SCHEDULE EVERY 1 DAY disable  /**/  DO SET @a = 1", 0},
        {"no status: DISABLE before DO",
         "CREATE EVENT erp.e ON SCHEDULE AT '2030-01-01' + INTERVAL 1 DAY\n"
         "DO BEGIN ALTER TABLE t ENABLE KEYS; END",
         "CREATE EVENT erp.e ON SCHEDULE AT '2030-01-01' + INTERVAL 1 DAY\n"
         "DISABLE DO BEGIN ALTER TABLE t ENABLE KEYS; END",
         1},
        {"no status: DISABLE before COMMENT",
         "/*!50106 CREATE EVENT e ON SCHEDULE EVERY 1 DAY ON COMPLETION PRESERVE COMMENT 'x'DO SET @a = 1 */",
         "/*!50106 CREATE EVENT e ON SCHEDULE EVERY 1 DAY ON COMPLETION PRESERVE DISABLE COMMENT 'x'DO "
         "SET @a = 1 */",
         1},
        {"ENABLE as the event's name, in comments and quoted",
         "CREATE EVENT enable ON SCHEDULE EVERY 1 DAY /* ENABLE */ -- ENABLE\n#ENABLE\n"
         "Enable DO SET @`enable` = \"ENABLE\"",
         "CREATE EVENT enable ON SCHEDULE EVERY 1 DAY /* ENABLE */ -- ENABLE\n#ENABLE\n"
         "DISABLE DO SET @`enable` = \"ENABLE\"",
         1},
    };
    // Each row is wrapped in DELIMITER ;; lines, as dumps write events.
    for (const Row& row : rows) {
        const QByteArray sql = "DELIMITER ;;\n" + row.event + " ;;\nDELIMITER ;\n";
        const QByteArray expected = "DELIMITER ;;\n" + row.disabled + " ;;\nDELIMITER ;\n";
        // Tries every piece size from 1 to the whole input, so every split point of the held-back
        // head is crossed at least once.
        for (std::size_t piece = 1; piece <= std::size_t(sql.size()); ++piece) {
            const Outcome outcome = guard(sql, piece, QStringLiteral("erp"), false, 0, false, true);
            EXPECT_EQ(outcome.refusal, QString()) << row.what << ", pieces of " << piece;
            // Compared as std::string so a failure prints both texts.
            EXPECT_EQ(outcome.passed.toStdString(), expected.toStdString())
                << row.what << ", pieces of " << piece;
            // Counts only statuses changed from enabled or left out; a DISABLE in any form counts
            // 0.
            EXPECT_EQ(outcome.eventsDisabled, row.counted) << row.what << ", pieces of " << piece;
        }
    }
    // A dump's events, counted together, with their definers rewritten too; with the option off
    // they pass unchanged.
    const QByteArray programs = QByteArray(kPrograms) + "DELIMITER ;;\n" + form("ENABLE") + " ;;\n";
    QByteArray both = programs;
    // QByteArray::replace changes every occurrence, so both events' definers and both "PRESERVE
    // ENABLE" statuses are changed.
    both.replace("DEFINER=`root`@`localhost` ", "DEFINER=CURRENT_USER ")
        .replace("DEFINER=`root`@`localhost`*/", "DEFINER=CURRENT_USER */")
        .replace("PRESERVE ENABLE ", "PRESERVE DISABLE ");
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(programs.size())}) {
        // Definer rewriting and event disabling on together must both apply to the same
        // statements.
        const Outcome outcome = guard(programs, piece, QStringLiteral("erp"), false, 0, true, true);
        EXPECT_EQ(outcome.passed.toStdString(), both.toStdString()) << "pieces of " << piece;
        EXPECT_EQ(outcome.eventsDisabled, 2) << "pieces of " << piece;
    }
    // With both options off, the same input passes unchanged and no event is counted.
    EXPECT_EQ(guard(programs, 4096).passed, programs);
    EXPECT_EQ(guard(programs, 4096).eventsDisabled, 0);

    // A server that skips a version comment would create the event enabled; a head that never
    // reaches DO, or outgrows what is held back, is no event.
    const QByteArray refused[] = {
        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY /*!99999 ENABLE */ DO SET @a = 1;",
        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY /*M!999999 DISABLE */ DO SET @a = 1;",
        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY ENABLE;",
        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY COMMENT '" + QByteArray(20000, 'x') + "' DO SET @a = 1;",
    };
    // Each refused input is tried with pieces of 1 and 7 bytes and as a single feed.
    for (const QByteArray& sql : refused) {
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(sql.size())}) {
            const Outcome outcome = guard(sql, piece, QStringLiteral("erp"), false, 0, false, true);
            // Only non-emptiness is checked; the excerpt's text is not pinned here.
            EXPECT_NE(outcome.refusal, QString()) << sql.left(60).toStdString() << ", pieces of " << piece;
            // The client never reads the delimiter that would run it.
            EXPECT_FALSE(outcome.passed.contains(';')) << sql.left(60).toStdString();
            // A refused event is not counted as disabled.
            EXPECT_EQ(outcome.eventsDisabled, 0);
        }
    }
}

// Each row gives an input the guard must refuse, the refusal's line and excerpt, and how far the
// sink may have been fed.
TEST(StatementGuard, RefusesWhatNoDumpWrites) {
    struct Row {
        const char* what;
        QByteArray sql;
        int line;
        QString excerpt;
        // With ";" as the marker, the statement's own text may pass, but its delimiter may not.
        QByteArray holdFrom;  // the sink stops before its last occurrence (empty: the end of input)
        std::uint64_t limit = 0;
        QString message = QString();  // in place of the usual one
    };
    // 200 KiB of 'x' as a delimiter; its excerpt is cut to the first 80 bytes, like the long
    // INSERT's.
    const QByteArray longDelimiter = "DELIMITER " + QByteArray(qsizetype{200} * 1024, 'x') + "\n";
    // The 100 digits push SLEEP(1) past the first 80 bytes, so the excerpt holds no part of the
    // call.
    const QByteArray longInsert = "INSERT INTO t VALUES (" + QByteArray(100, '1') + ",SLEEP(1));";
    const QByteArray longString =
        "SET NAMES utf8mb4;\nINSERT INTO t VALUES ('" + QByteArray(qsizetype{200} * 1024, 'a') + "');\n";
    const QString tooLong = QStringLiteral(
        "A instrução na linha 2 tem mais de 4096 bytes, o limite do servidor (max_allowed_packet).");
    // Excerpts drop the delimiter and leading blank lines. Line breaks become spaces, and control
    // bytes are shown as \xHH in capital hex, as the control-byte and dashes rows expect. Rows
    // marked holdFrom ";;" follow DELIMITER ;;, so the refused statement's line is 2. Rows about
    // saved variables refuse a restore whose variable was saved from another setting or could be
    // changed before the restore. In the executable-comment row, DROP TABLE t is the part refused,
    // since the client ends the first statement early.
    const Row rows[] = {
        {"shell command", "\\! touch x\n", 1, QStringLiteral("\\! touch x"), "\n"},
        {"shell command by name, the last statement", "SET NAMES utf8mb4;\nsystem touch x\n", 2,
         QStringLiteral("system touch x"), ""},
        {"source by backslash", "\\. f\n", 1, QStringLiteral("\\. f"), "\n"},
        {"a command and a delimiter", "\n\\! touch x;\n", 2, QStringLiteral("\\! touch x"), ";"},
        {"source by name", "source f;", 1, QStringLiteral("source f"), ";"},
        {"tee", "tee f;", 1, QStringLiteral("tee f"), ";"},
        {"pager", "pager x;", 1, QStringLiteral("pager x"), ";"},
        {"charset of the client", "\\C gbk\n", 1, QStringLiteral("\\C gbk"), "\n"},
        {"USE", "UNLOCK TABLES;\n\nUSE erp;", 3, QStringLiteral("USE erp"), ";"},
        {"DROP DATABASE", "DROP DATABASE erp;", 1, QStringLiteral("DROP DATABASE erp"), ";"},
        {"in an executable comment", "/*!40000 DROP DATABASE `erp` */;", 1,
         QStringLiteral("/*!40000 DROP DATABASE `erp` */"), ";"},
        {"GRANT", "GRANT ALL ON *.* TO x;", 1, QStringLiteral("GRANT ALL ON *.* TO x"), ";"},
        {"SELECT", "SELECT * FROM erp.t;", 1, QStringLiteral("SELECT * FROM erp.t"), ";"},
        {"DELETE", "DELETE FROM t;", 1, QStringLiteral("DELETE FROM t"), ";"},
        {"UPDATE", "UPDATE t SET a = 1;", 1, QStringLiteral("UPDATE t SET a = 1"), ";"},
        {"CREATE DATABASE", "CREATE DATABASE x;", 1, QStringLiteral("CREATE DATABASE x"), ";"},
        {"SET GLOBAL", "SET GLOBAL general_log = 1;", 1, QStringLiteral("SET GLOBAL general_log = 1"), ";"},
        {"SET PASSWORD", "SET PASSWORD = 'x';", 1, QStringLiteral("SET PASSWORD = 'x'"), ";"},
        {"a user variable from a literal", "SET @m = 'ANSI';", 1, QStringLiteral("SET @m = 'ANSI'"), ";"},
        {"a mode that changes how strings read", "SET sql_mode = 'NO_BACKSLASH_ESCAPES';", 1,
         QStringLiteral("SET sql_mode = 'NO_BACKSLASH_ESCAPES'"), ";"},
        {"a charset whose second bytes may be a backslash", "/*!40101 SET NAMES gbk */;", 1,
         QStringLiteral("/*!40101 SET NAMES gbk */"), ";"},
        {"a table of the live database", "DROP TABLE IF EXISTS `erp`.`clientes`;", 1,
         QStringLiteral("DROP TABLE IF EXISTS `erp`.`clientes`"), ";"},
        {"rows into another database", "INSERT INTO erp.t VALUES (1);", 1,
         QStringLiteral("INSERT INTO erp.t VALUES (1)"), ";"},
        {"a function call among the values", longInsert, 1, QString::fromUtf8(longInsert.left(80)), ";"},
        {"a subquery among the values", "INSERT INTO t VALUES ((SELECT 1));", 1,
         QStringLiteral("INSERT INTO t VALUES ((SELECT 1))"), ";"},
        {"a view over another database",
         "/*!50001 CREATE VIEW `v` AS select a.x from t a join erp.u b on 1 */;", 1,
         QStringLiteral("/*!50001 CREATE VIEW `v` AS select a.x from t a join erp.u b on 1 */"), ";"},
        {"a trigger on another database's table",
         "DELIMITER ;;\nCREATE TRIGGER g BEFORE INSERT ON erp.t FOR EACH ROW SET NEW.a = 1 ;;", 2,
         QStringLiteral("CREATE TRIGGER g BEFORE INSERT ON erp.t FOR EACH ROW SET NEW.a = 1"), ";;"},
        {"a three-part name in a routine",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT erp.t.a FROM t; END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN SELECT erp.t.a FROM t; END"), ";;"},
        {"another database's function", "DELIMITER ;;\nCREATE FUNCTION f() RETURNS int RETURN erp.g() ;;", 2,
         QStringLiteral("CREATE FUNCTION f() RETURNS int RETURN erp.g()"), ";;"},
        {"a file from a routine",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 INTO OUTFILE '/tmp/x'; END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN SELECT 1 INTO OUTFILE '/tmp/x'; END"), ";;"},
        {"a statement after a routine without a block",
         "DELIMITER ;;\nCREATE PROCEDURE p() SELECT 1; DELETE FROM t ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() SELECT 1; DELETE FROM t"), ";;"},
        // BEGIN is no reserved word: as a name it opens no block, and the server runs the SET
        // after the ';' on its own.
        {"a mode set after a body that ends early",
         "DELIMITER ;;\nCREATE PROCEDURE p() SELECT begin FROM t; SET @@session.`sql_mode` = 'ANSI' ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() SELECT begin FROM t; SET @@session.`sql_mode` = 'ANSI'"), ";;"},
        {"a table stored outside the data folder", "CREATE TABLE t (a int) DATA DIRECTORY='/tmp';", 1,
         QStringLiteral("CREATE TABLE t (a int) DATA DIRECTORY='/tmp'"), ";"},
        {"an engine that reads files", "CREATE TABLE t (a int) ENGINE=CONNECT;", 1,
         QStringLiteral("CREATE TABLE t (a int) ENGINE=CONNECT"), ";"},
        {"another delimiter", "DELIMITER //\n", 1, QStringLiteral("DELIMITER //"), "\n"},
        {"a delimiter with a tab after it", "DELIMITER ;;\t\n", 1, QStringLiteral("DELIMITER ;;"), "\n"},
        {"a delimiter longer than the client keeps", longDelimiter, 1,
         QString::fromUtf8(longDelimiter.left(80)), "\n"},
        {"a DELIMITER after a statement on its line", "UNLOCK TABLES; DELIMITER //\n;", 1,
         QStringLiteral("DELIMITER //"), ";"},
        // Older clients drop the rest of a line after a backslash and a zero byte, newer ones
        // read an escape: either way nothing of the line reaches the client.
        {"backslash and zero byte", QByteArray("INSERT INTO t VALUES ('\\\0'); DROP TABLE t; --\n');", 49), 1,
         QStringLiteral("INSERT INTO t VALUES ('\\')"), "; DROP"},
        // The client's flag for an executable comment lasts one line: "/* */" inside it on the
        // same line hides the comment's end, and the ';' after it ends the statement.
        {"comment inside an executable comment", "/*!40101 SET @a=@@x /* c */ , b=2 */ ; DROP TABLE t;", 1,
         QStringLiteral("DROP TABLE t"), ";"},
        // The server takes "--" and a control character for a comment, the client does not:
        // the string that hides the DROP from the client would not exist for the server.
        {"dashes and a control character",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 --\x01 '\n; DROP TABLE t; -- '; END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN SELECT 1 --\\x01 ' ; DROP TABLE t; -- '; END"), ";;"},
        {"comment end in a string of an executable comment",
         "/*!40101 SET time_zone = '*/ DROP TABLE t; -- ' */;", 1,
         QStringLiteral("/*!40101 SET time_zone = '*/ DROP TABLE t; -- ' */"), ";"},

        // Settings that decide how the server splits text: a literal read alike, or the value
        // saved from the same setting.
        {"a mode copied from another variable", "SET @m=@@group_concat_max_len;\nSET sql_mode=@m;", 2,
         QStringLiteral("SET sql_mode=@m"), ";"},
        {"a dump's name for a saved mode, saved from another variable",
         "/*!40101 SET @OLD_SQL_MODE=@@div_precision_increment */;\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
         2, QStringLiteral("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */"), ";"},
        {"a client character set copied from the results'",
         "SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS;\n"
         "SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_RESULTS;",
         2, QStringLiteral("SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_RESULTS"), ";"},
        {"a variable saved again in a comment that a server skips",
         "SET @OLD_SQL_MODE=@@SQL_MODE;\nSET @OLD_SQL_MODE=@@group_concat_max_len;\n"
         "/*!99999 SET @OLD_SQL_MODE=@@SQL_MODE */;\nSET SQL_MODE=@OLD_SQL_MODE;",
         4, QStringLiteral("SET SQL_MODE=@OLD_SQL_MODE"), ";"},
        {"a saved mode that a trigger may change while rows load",
         "SET @saved_sql_mode = @@sql_mode;\nDELIMITER ;;\n"
         "CREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET @`SAVED_SQL_MODE` = NEW.m ;;\nDELIMITER ;\n"
         "INSERT INTO t VALUES ('ANSI');\nSET sql_mode = @saved_sql_mode;",
         6, QStringLiteral("SET sql_mode = @saved_sql_mode"), ";"},
        {"a variable never saved", "SET character_set_client = @saved_cs_client;", 1,
         QStringLiteral("SET character_set_client = @saved_cs_client"), ";"},
        {"a quote-hiding character set", "SET character_set_client = 'sjis';", 1,
         QStringLiteral("SET character_set_client = 'sjis'"), ";"},
        {"a collation of one", "/*!50003 SET collation_connection = gbk_chinese_ci */;", 1,
         QStringLiteral("/*!50003 SET collation_connection = gbk_chinese_ci */"), ";"},
        {"the server's default character set", "SET NAMES default;", 1, QStringLiteral("SET NAMES default"),
         ";"},
        {"SET CHARACTER SET", "SET CHARACTER SET big5;", 1, QStringLiteral("SET CHARACTER SET big5"), ";"},
        {"a mode that quotes names", "SET SESSION sql_mode = 'STRICT_ALL_TABLES,ansi_quotes';", 1,
         QStringLiteral("SET SESSION sql_mode = 'STRICT_ALL_TABLES,ansi_quotes'"), ";"},
        // Global variables, the binary log, engines.
        {"a global variable from a trigger",
         "DELIMITER ;;\nCREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET @@GLOBAL.general_log = 1 ;;", 2,
         QStringLiteral("CREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET @@GLOBAL.general_log = 1"),
         ";;"},
        {"a global variable from a routine, quoted",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SET @@`global`.event_scheduler = 1; END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN SET @@`global`.event_scheduler = 1; END"), ";;"},
        {"a global variable", "SET @@global.max_connections = 1;", 1,
         QStringLiteral("SET @@global.max_connections = 1"), ";"},
        {"a sql_mode given as a number", "SET sql_mode = '4';", 1, QStringLiteral("SET sql_mode = '4'"), ";"},
        {"the binary log turned off", "SET @@SESSION.SQL_LOG_BIN= 0;", 1,
         QStringLiteral("SET @@SESSION.SQL_LOG_BIN= 0"), ";"},
        {"the binary log turned off, plainly", "SET SESSION sql_log_bin = 0;", 1,
         QStringLiteral("SET SESSION sql_log_bin = 0"), ";"},
        {"the binary log's setting saved", "SET @MYSQLDUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;", 1,
         QStringLiteral("SET @MYSQLDUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN"), ";"},
        {"the binary log turned off by a trigger",
         "DELIMITER ;;\nCREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET sql_log_bin = 0 ;;", 2,
         QStringLiteral("CREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET sql_log_bin = 0"), ";;"},
        {"an engine in quotes", "CREATE TABLE t (a int) ENGINE='FEDERATED';", 1,
         QStringLiteral("CREATE TABLE t (a int) ENGINE='FEDERATED'"), ";"},
        {"an engine in double quotes", "CREATE TABLE t (a int) ENGINE = \"CONNECT\";", 1,
         QStringLiteral("CREATE TABLE t (a int) ENGINE = \"CONNECT\""), ";"},
        {"an engine from an event's table",
         "DELIMITER ;;\nCREATE EVENT e ON SCHEDULE EVERY 1 DAY DO CREATE TABLE x (a int) ENGINE=CONNECT ;;",
         2, QStringLiteral("CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO CREATE TABLE x (a int) ENGINE=CONNECT"),
         ";;"},
        // Names of another database where this guard saw no table position.
        {"INSERT without INTO",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN INSERT `erp`.`t` VALUES (1); END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN INSERT `erp`.`t` VALUES (1); END"), ";;"},
        {"REPLACE without INTO",
         "DELIMITER ;;\nCREATE TRIGGER g AFTER INSERT ON t FOR EACH ROW REPLACE DELAYED erp.t SET a=1 ;;", 2,
         QStringLiteral("CREATE TRIGGER g AFTER INSERT ON t FOR EACH ROW REPLACE DELAYED erp.t SET a=1"),
         ";;"},
        {"a table after a derived table", "CREATE VIEW v AS SELECT 1 FROM (SELECT 1) d, erp.t;", 1,
         QStringLiteral("CREATE VIEW v AS SELECT 1 FROM (SELECT 1) d, erp.t"), ";"},
        {"a table after a join's condition",
         "CREATE VIEW v AS SELECT 1 FROM a JOIN b ON a.x = b.x, erp.t erp;", 1,
         QStringLiteral("CREATE VIEW v AS SELECT 1 FROM a JOIN b ON a.x = b.x, erp.t erp"), ";"},
        {"a table after a partition", "CREATE VIEW v AS SELECT 1 FROM a PARTITION (p0), erp.t;", 1,
         QStringLiteral("CREATE VIEW v AS SELECT 1 FROM a PARTITION (p0), erp.t"), ";"},
        {"an index of another database's table",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN DROP INDEX i ON erp.t; END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN DROP INDEX i ON erp.t; END"), ";;"},
        {"a deleted table listed after USING",
         "DELIMITER ;;\nCREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM a USING a, erp.t ;;", 2,
         QStringLiteral("CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM a USING a, erp.t"), ";;"},
        {"a qualifier that is no table of its statement",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 FROM a erp; SET @x = (SELECT erp.t.c); END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN SELECT 1 FROM a erp; SET @x = (SELECT erp.t.c); END"),
         ";;"},
        {"an alias of another statement",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 FROM a erp; UPDATE a SET x = erp.x; END ;;", 2,
         QStringLiteral("CREATE PROCEDURE p() BEGIN SELECT 1 FROM a erp; UPDATE a SET x = erp.x; END"), ";;"},
        {"another database's sequence",
         "CREATE VIEW v AS SELECT NEXTVAL(erp.s), NEXT VALUE FOR erp.s FROM t erp;", 1,
         QStringLiteral("CREATE VIEW v AS SELECT NEXTVAL(erp.s), NEXT VALUE FOR erp.s FROM t erp"), ";"},
        {"a database whose name starts with a digit",
         "CREATE VIEW v AS SELECT 1 FROM a WHERE EXISTS (SELECT 1 FROM 2024erp.t);", 1,
         QStringLiteral("CREATE VIEW v AS SELECT 1 FROM a WHERE EXISTS (SELECT 1 FROM 2024erp.t)"), ";"},
        // Control bytes of the input are shown escaped, never sent to the terminal.
        {"control bytes in the excerpt", "SELECT '\x1b]0;x\x07\x1b[2J\x7f';", 1,
         QStringLiteral("SELECT '\\x1B]0;x\\x07\\x1B[2J\\x7F'"), ";"},
        // Longer than the server takes: refused while it is read.
        {"a statement longer than max_allowed_packet", longString, 2, QString(), "');", 4096, tooLong},
    };
    // The target is "destino", so every name qualified with erp counts as another database in
    // these rows.
    for (const Row& row : rows) {
        // Where the sink must stop. For "DROP DATABASE erp;" with holdFrom ";", stop is 17, so the
        // ';' that would run the statement may not pass.
        const qsizetype stop = row.sql.lastIndexOf(row.holdFrom);
        // Guards against a row whose marker does not occur in its input, which would make stop -1
        // and the later check meaningless.
        ASSERT_GE(stop, 0) << row.what;
        // Pieces of 1, 5 and the whole input; the refusal must be the same for all three.
        for (const std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(row.sql.size())}) {
            const Outcome outcome = guard(row.sql, piece, QStringLiteral("destino"), false, row.limit);
            // Rows with a message of their own, as for the long string, expect it in place of the
            // usual refusal text.
            const QString expected = row.message.isEmpty() ? refusal(row.line, row.excerpt) : row.message;
            EXPECT_EQ(outcome.refusal, expected) << row.what << ", pieces of " << piece;
            // Nothing of the refused statement's end reaches the client.
            EXPECT_TRUE(row.sql.startsWith(outcome.passed)) << row.what;
            // Holds for every split, including the 1-byte one, where the guard sees the delimiter
            // only after every earlier byte.
            EXPECT_LE(outcome.passed.size(), stop) << row.what << ", pieces of " << piece;
            // A statement too long is refused as soon as it passes the limit, not at its end.
            if (row.limit != 0 && piece < std::size_t(row.sql.size())) {
                // For the long string with pieces of 5, at most 4096 + 32 + 5 = 4133 bytes may
                // have passed, far short of the 200 KiB string.
                EXPECT_LE(std::uint64_t(outcome.passed.size()), row.limit + 32 + piece) << row.what;
            }
        }
    }
}
