/*
 * Runs mysqldump and the mariadb client against a sandbox server to check the reader and
 * StatementGuard on real dumps. The tests check that InsertCounter splits statements where the
 * client does, that dumps pass through the guard byte for byte, that rewritten definers let a
 * database-only account load a dump and use its objects, and that events copied with
 * setDisableEvents arrive disabled. Each process is started with --no-defaults and the socket from
 * databaseSandbox, so no option files change the result. Tests build guard_src from kSchema
 * through runAdminSql and drop what they created at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <QProcess>

#include "dump/insert_counter.h"
#include "dump/statement_guard.h"
#include "tests/support/test_env.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

const QString kSource = QStringLiteral("guard_src");

// A database with what a business system's database holds: foreign keys, blobs and text full of
// quotes and separators, a view with aliases and joins, a trigger, routines and an event.
const char kSchema[] = R"SQL(
drop database if exists guard_src;
create database guard_src character set utf8mb4;
use guard_src;
create table clientes (id int primary key auto_increment, nome varchar(80) not null default 'x;y',
  obs text, foto blob, criado timestamp default current_timestamp on update current_timestamp,
  saldo decimal(10,2) default -1.50, f double, b bit(3)) engine=InnoDB;
create table pedidos (id int primary key, cliente int, total decimal(10,2), key (cliente),
  constraint fk_cli foreign key (cliente) references clientes (id) on delete cascade) engine=InnoDB;
create table `tab ``x`` ç` (id int) engine=MyISAM;
insert into clientes values (1,'João (filial)','it''s; a \\ test /* x */ -- y', 0x00FF27225C2A2F0A, now(), 1.5,
  1.5e-10, b'101'), (2,'x),(y','"(";\n#', null, now(), -2, -0.0, 0), (3,'São;Luís', null, '', now(), 0, 1e300, 7);
insert into pedidos values (1,1,10.5),(2,2,20),(3,1,0);
insert into `tab ``x`` ç` values (1),(2);
create view v_pedidos as select p.id as pedido, c.nome as cliente, p.total from pedidos p
  join clientes c on c.id = p.cliente left join `tab ``x`` ç` t on t.id = p.id where p.total > 0;
create view v2 as select count(*) as n from v_pedidos;
delimiter //
create trigger trg_bi before insert on pedidos for each row
begin
  if new.total < 0 then set new.total = 0; end if;
end//
create procedure proc_total(in cli int, out tot decimal(10,2))
begin
  declare n int default 0;
  select sum(total) into tot from pedidos where cliente = cli;
  case when tot is null then set tot = 0; else set n = 1; end case;
end//
create function fn_dobro(x int) returns varchar(20) deterministic return concat(x * 2, ';')//
create event ev_limpa on schedule every 1 day starts '2024-01-01 00:00:00'
  do delete from pedidos where total = 0//
delimiter ;
)SQL";

QByteArray dump(const QStringList& options) {
    // The dump runs as root over the socket, with the caller's options placed before the database
    // name. A nonzero exit fails the test, but the output is still returned.
    const QMap<QString, QString> db = databaseSandbox();
    QProcess p;
    p.start(QStringLiteral("mysqldump"),
            QStringList{QStringLiteral("--no-defaults"),
                        QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
                        QStringLiteral("-uroot")}
                << options << kSource);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Runs sql through the real client as tervalo-restore does (--binary-mode), going on after errors.
void runClient(const QByteArray& sql, const QString& database = kSource) {
    const QMap<QString, QString> db = databaseSandbox();
    QProcess p;
    p.start(
        QStringLiteral("mariadb"),
        {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
         QStringLiteral("-uroot"), QStringLiteral("--binary-mode"), QStringLiteral("--force"), database});
    // Closing the write channel gives the client end of input; without it the client would keep
    // waiting and the 60-second wait would time out. The exit code is not checked because --force
    // keeps going after errors.
    p.write(sql);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
}

// Runs sql through the real client as an account with rights on guard_dst alone, stopping at the
// first error; returns what it printed.
QString runAsDatabaseOwner(const QByteArray& sql) {
    const QMap<QString, QString> db = databaseSandbox();
    QProcess p;
    p.start(
        QStringLiteral("mariadb"),
        {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
         QStringLiteral("-uguard_rw"), QStringLiteral("--password=Dono-1"), QStringLiteral("--binary-mode"),
         QStringLiteral("--batch"), QStringLiteral("--skip-column-names"), QStringLiteral("guard_dst")});
    p.write(sql);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    // Without --force the client stops at the first error, so a zero exit here means every
    // statement in sql succeeded.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// The reader splits a script where the client does: the rows the server stored are the rows the
// row counter read, through comments, quotes, executable comments and DELIMITER lines.
TEST(StatementGuardDb, ReaderSplitsAsTheClient) {
    runAdminSql(
        QStringLiteral("create database if not exists guard_src; create table guard_src.mk (`a;` text);"));
    // Each line hides delimiters, quotes or comment markers in a different place, so that any
    // split differing from the client's changes how many rows the server stores.
    const QByteArray sql =
        "-- comment ; INSERT INTO mk VALUES ('no');\n"
        "--x INSERT INTO mk VALUES ('no');\n"
        "# INSERT INTO mk VALUES ('no');\n"
        "/* INSERT INTO mk VALUES ('no'); */\n"
        "INSERT INTO mk VALUES ('a;b'), ('c\\';d'), (\"e\"\";f\"), ('g''h;'), ('*/;');\n"
        "INSERT INTO mk /* ; */ VALUES ('i') -- ;\n, ('j')#;\n;\n"
        "/*!40101 SET @a=@@sql_mode /* c */ , @b=2 */ ; INSERT INTO mk VALUES ('k');\n"
        "INSERT INTO mk (`a;`) VALUES ('l\\\nm'), ('x');\n"
        "  delimiter ;;\n"
        "INSERT INTO mk VALUES ('n;o');;\n"
        "INSERT INTO mk VALUES ('p'); INSERT INTO mk VALUES ('q') ;;\n"
        "/*!40101 INSERT INTO mk VALUES ('r') */;; INSERT INTO mk VALUES ('s');;\n"
        "DELIMITER ;\n"
        "INSERT INTO mk VALUES ('t'),\n-- ('u'),\n('v');\n"
        "INSERT INTO mk VALUES ('w')";
    // The counter reads the same bytes in one feed, using the QByteArray overload.
    InsertCounter counter;
    counter.feed(sql);
    counter.finish();
    runClient(sql);
    const QString stored = runAdminSql(QStringLiteral("select count(*) from guard_src.mk;")).trimmed();
    // The executable comment's row is stored but not counted.
    EXPECT_EQ(stored.split(u'\n').last().toULongLong(), counter.rows().at(QStringLiteral("mk")) + 1)
        << stored.toStdString();
    runAdminSql(QStringLiteral("drop table guard_src.mk;"));
}

TEST(StatementGuardDb, RealDumpsPassUnchanged) {
    runAdminSql(QString::fromUtf8(kSchema));
    const QStringList full{QStringLiteral("--routines"), QStringLiteral("--events"),
                           QStringLiteral("--triggers")};
    // Five option sets cover extended and single-row inserts, INSERT IGNORE, REPLACE, hex blobs,
    // compact output, another character set and a schema-only dump.
    const QList<QStringList> optionSets{
        full,
        full + QStringList{QStringLiteral("--single-transaction"), QStringLiteral("--add-drop-table"),
                           QStringLiteral("--complete-insert"), QStringLiteral("--skip-extended-insert"),
                           QStringLiteral("--insert-ignore")},
        full + QStringList{QStringLiteral("--replace"), QStringLiteral("--hex-blob"),
                           QStringLiteral("--tz-utc")},
        full + QStringList{QStringLiteral("--compact"), QStringLiteral("--default-character-set=latin1")},
        QStringList{QStringLiteral("--no-data")},
    };
    for (const QStringList& options : optionSets) {
        const QByteArray sql = dump(options);
        // More than 1000 bytes rules out an empty or truncated dump passing the byte comparison
        // below trivially.
        ASSERT_GT(sql.size(), 1000) << options.join(u' ').toStdString();
        // Pieces of 1 byte and of 4096 bytes make statements, strings and DELIMITER lines straddle
        // feed boundaries.
        for (const std::size_t piece : {std::size_t(1), std::size_t(4096)}) {
            StatementGuard guard(kSource, false);
            QByteArray passed;
            // The guard hands every byte it passes on to the sink, so passed collects its whole
            // output in order.
            const GuardSink sink = [&](const char* data, std::size_t size) {
                passed.append(data, qsizetype(size));
            };
            // A refusal is recorded as a failure instead of ending the test, so the comparisons
            // below still run and show where the output stopped.
            try {
                for (qsizetype at = 0; at < sql.size(); at += qsizetype(piece))
                    guard.feed(sql.constData() + at,
                               std::min<std::size_t>(piece, std::size_t(sql.size() - at)), sink);
                guard.finish(sink);
            } catch (const StatementRefused& e) {
                ADD_FAILURE() << options.join(u' ').toStdString() << ": " << e.message().toStdString();
            }
            // With no rewriting turned on, the guard's output must be the dump itself, unchanged.
            EXPECT_EQ(passed, sql) << options.join(u' ').toStdString();
            // tablesCreated returns unquoted names in no fixed order, hence the sort. Even the
            // --no-data dump must report all three tables and program objects.
            QStringList tables = guard.tablesCreated();
            tables.sort();
            EXPECT_EQ(tables, (QStringList{QStringLiteral("clientes"), QStringLiteral("pedidos"),
                                           QStringLiteral("tab `x` ç")}))
                << options.join(u' ').toStdString();
            EXPECT_TRUE(guard.createsProgramObjects()) << options.join(u' ').toStdString();
        }
    }
    runAdminSql(QStringLiteral("drop database guard_src;"));
}

// With its definers rewritten, a real dump loads through an account that holds rights on its
// database alone (it cannot create objects for root@localhost), and there its views can be
// selected, its trigger fires and its routines can be called.
TEST(StatementGuardDb, RewrittenDefinersLoadWithRightsOnTheDatabaseAlone) {
    runAdminSql(QString::fromUtf8(kSchema));
    // guard_rw is granted rights on guard_dst only, so any object still defined for root@localhost
    // would make the load fail.
    runAdminSql(
        QStringLiteral("drop database if exists guard_dst; create database guard_dst;"
                       "create or replace user guard_rw@localhost identified by 'Dono-1';"
                       "grant all on guard_dst.* to guard_rw@localhost;"));
    const QByteArray sql =
        dump({QStringLiteral("--routines"), QStringLiteral("--events"), QStringLiteral("--triggers")});
    StatementGuard guard(QStringLiteral("guard_dst"), false);
    guard.setRewriteDefiners(true);
    QByteArray passed;
    const GuardSink sink = [&](const char* data, std::size_t size) { passed.append(data, qsizetype(size)); };
    try {
        guard.feed(sql.constData(), std::size_t(sql.size()), sink);
        guard.finish(sink);
    } catch (const StatementRefused& e) {
        ADD_FAILURE() << e.message().toStdString();
    }
    QStringList definers;
    // The object kind is printed as its number: the expected list shows 0 for views, 1 for
    // triggers, 2 for routines and 3 for events.
    for (const DefinerSeen& d : guard.definers()) definers << QString::number(int(d.object)) + u' ' + d.name;
    definers.sort();
    // Two views, a trigger, two routines and an event, each created by root@localhost.
    EXPECT_EQ(definers, (QStringList{QStringLiteral("0 v2"), QStringLiteral("0 v_pedidos"),
                                     QStringLiteral("1 trg_bi"), QStringLiteral("2 fn_dobro"),
                                     QStringLiteral("2 proc_total"), QStringLiteral("3 ev_limpa")}));
    for (const DefinerSeen& d : guard.definers()) EXPECT_EQ(d.definer, QStringLiteral("root@localhost"));
    // After rewriting, the original definer no longer appears in the output.
    EXPECT_FALSE(passed.contains("`root`@`localhost`"));

    // runAsDatabaseOwner fails the test on a nonzero exit, so every statement of the rewritten
    // dump must load under guard_rw.
    runAsDatabaseOwner(passed);
    const QString out = runAsDatabaseOwner(
        "select count(*) from v_pedidos; select n from v2;"
        "insert into pedidos values (9, 1, -5); select total from pedidos where id = 9;"
        "call proc_total(1, @t); select @t, fn_dobro(4);"
        "select definer from information_schema.views where table_schema = 'guard_dst' limit 1;");
    // v_pedidos keeps pedidos 1 and 2 (totals 10.50 and 20.00), so 2, and v2 counts those. The
    // trigger turns -5 into 0.00. proc_total(1) sums 10.50 + 0 = 10.50, fn_dobro(4) gives "8;",
    // and the view's definer is now guard_rw@localhost.
    EXPECT_EQ(out, QStringLiteral("2\n2\n0.00\n10.50\t8;\nguard_rw@localhost\n"));
    runAdminSql(
        QStringLiteral("drop database guard_dst; drop database guard_src; drop user guard_rw@localhost;"));
}

// With events passed on disabled, a real dump loaded into another database creates each event
// there disabled, with its schedule, comment and body as the dump had them.
TEST(StatementGuardDb, EventsOfACopyAreCreatedDisabled) {
    runAdminSql(QString::fromUtf8(kSchema));
    // Three more events: an enabled one whose comment is the word ENABLE, one disabled on slave,
    // and one already disabled; the comment checks that only the status clause is rewritten.
    runAdminSql(QStringLiteral(
        "drop database if exists guard_dst; create database guard_dst; use guard_src;"
        "create event ev_marca on schedule every 1 hour on completion preserve enable comment 'ENABLE'"
        "  do update clientes set nome = 'ENABLE' where id = 0;"
        "create event ev_replica on schedule every 2 hour disable on slave do delete from pedidos where id = "
        "0;"
        "create event ev_parada on schedule at '2030-01-01 00:00:00' on completion preserve disable do set "
        "@a = 1;"));
    const QByteArray sql =
        dump({QStringLiteral("--routines"), QStringLiteral("--events"), QStringLiteral("--triggers")});
    StatementGuard guard(QStringLiteral("guard_dst"), false);
    guard.setDisableEvents(true);
    QByteArray passed;
    const GuardSink sink = [&](const char* data, std::size_t size) { passed.append(data, qsizetype(size)); };
    try {
        // Pieces of 5 bytes make the event statements cross many feed boundaries while being
        // rewritten.
        for (qsizetype at = 0; at < sql.size(); at += 5)
            guard.feed(sql.constData() + at, std::min<std::size_t>(5, std::size_t(sql.size() - at)), sink);
        guard.finish(sink);
    } catch (const StatementRefused& e) {
        ADD_FAILURE() << e.message().toStdString();
    }
    // ev_limpa and ev_marca would have run; the other two were not running.
    EXPECT_EQ(guard.eventsDisabled(), 2);

    runClient(passed, QStringLiteral("guard_dst"));
    // Each copied event is joined by name to its source. The last column is 1 only if the
    // definition, comment, interval, execution time and completion rule all match; <=> makes two
    // NULLs equal for one-time and recurring events alike.
    const QString events = runAdminSql(
        QStringLiteral("select d.event_name, d.status, s.status, d.event_definition = s.event_definition and "
                       "d.event_comment = s.event_comment and d.interval_value <=> s.interval_value and "
                       "d.execute_at <=> s.execute_at and d.on_completion = s.on_completion "
                       "from information_schema.events d left join information_schema.events s "
                       "on s.event_schema = 'guard_src' and s.event_name = d.event_name "
                       "where d.event_schema = 'guard_dst' order by d.event_name;"));
    // Every copy is DISABLED, while the source events keep their own states, including
    // SLAVESIDE_DISABLED for the one created DISABLE ON SLAVE.
    EXPECT_EQ(events.toStdString(), std::string("ev_limpa\tDISABLED\tENABLED\t1\n"
                                                "ev_marca\tDISABLED\tENABLED\t1\n"
                                                "ev_parada\tDISABLED\tDISABLED\t1\n"
                                                "ev_replica\tDISABLED\tSLAVESIDE_DISABLED\t1\n"));
    runAdminSql(QStringLiteral("drop database guard_dst; drop database guard_src;"));
}
