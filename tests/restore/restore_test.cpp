/*
 * Tests a restore command-line tool end to end against a real database server: each test calls the
 * fixture's restore helpers with arguments and checks the exit code, standard output and error
 * text, then uses admin SQL to inspect what ended up on the server. Exit codes across the tests
 * are 0 on success, 1 when the archive is damaged and 2 when options or preconditions are refused
 * before anything changes. The tests cover restoring into a copy, drills into throwaway scratch
 * databases, events and definers of code objects, corrupted archives, replacing the live database,
 * how the password is passed, option errors, picking the newest archive, and foreign keys from
 * other databases.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "tests/restore/restore_fixture.h"

using namespace tervalo::test;

namespace {

TEST_F(Restore, IntoASecondDatabaseWithTheSameChecksums) {
    // Drops any leftover copy so the restore creates the database fresh and the checksum
    // comparison is not skewed by older rows.
    runAdminSql(QStringLiteral("drop database if exists rst_copia;"));
    const Outcome o = restore({QStringLiteral("--database"), QStringLiteral("rst_copia"), archive});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("no banco `rst_copia`"))) << o.out.toStdString();
    // Standard error is not a terminal here: plain progress lines.
    EXPECT_TRUE(o.err.contains(QStringLiteral("Restaurando: "))) << o.err.toStdString();
    // The copy must match the live database the archive was made from, table by table, as the
    // fixture's checksum listing reports it.
    EXPECT_EQ(checksums(QStringLiteral("rst_copia")), checksums(kLive));
}

TEST_F(Restore, DrillCountsEveryTableAndDropsItsScratchDatabase) {
    const Outcome o = restore({QStringLiteral("--drill"), archive});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // Each table's line must be exactly its name, two counts that agree, and ok, separated by runs
    // of spaces. MultilineOption makes ^ and $ anchor at each output line, so a count like 20000
    // cannot match inside a longer number. The name with backticks, a space and ç checks that
    // unusual identifiers survive quoting.
    for (const QString& line :
         {QStringLiteral("clientes +3 +3 +ok"), QStringLiteral("itens +20000 +20000 +ok"),
          QStringLiteral("vazia +0 +0 +ok"), QStringLiteral("tab `x` ç +2 +2 +ok")})
        EXPECT_TRUE(o.out.contains(QRegularExpression(QStringLiteral("^") + line + QStringLiteral("$"),
                                                      QRegularExpression::MultilineOption)))
            << line.toStdString() << "\n"
            << o.out.toStdString();
    // An empty result means the drill removed every scratch database it made, on success as well.
    EXPECT_EQ(scratchDatabases(), QString());
}

// A row over the clients' and servers' default packet of 16 MiB: the drill's own server and its
// client take any statement a dump client could write.
TEST_F(Restore, DrillOfARowOfTwentyMegabytes) {
    const QByteArray sql =
        "CREATE TABLE `grande` (`id` int NOT NULL, `conteudo` longblob, PRIMARY KEY (`id`));\n"
        "INSERT INTO `grande` VALUES (1,'" +
        QByteArray(qsizetype{20} * 1000 * 1000, 'a') + "'),(2,'b');\n";
    const Outcome o = restore({QStringLiteral("--drill"), archiveOf(sql, QStringLiteral("grande"))});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(
        QRegularExpression(QStringLiteral("^grande +2 +2 +ok$"), QRegularExpression::MultilineOption)))
        << o.out.toStdString();
}

// A copy must not run the business's scheduled jobs a second time: into another database than the
// archive's own, its events are created disabled and the restore says so.
TEST_F(Restore, EventsOfACopyAreCreatedDisabled) {
    // The event's definer is the same user the restore connects as, so this test isolates the
    // disabling of events from the definer rewriting checked in the next test.
    runAdminSql(QStringLiteral(
        "drop database if exists rst_eventos; create database rst_eventos;"
        "create table rst_eventos.t (a int);"
        "create definer='tervalo'@'127.0.0.1' event rst_eventos.e_noturno on schedule every 1 day "
        "starts '2030-01-01 03:00:00' do insert into t values (1);"));
    const QString dump = root.path() + QStringLiteral("/eventos.sql");
    // ASSERT_NO_FATAL_FAILURE stops the test here if the dump helper failed an assertion, since
    // the restore below would then run on a missing file.
    ASSERT_NO_FATAL_FAILURE(dumpDatabase(QStringLiteral("rst_eventos"), dump, {QStringLiteral("--events")}));
    // The source database is dropped first, so the event found in rst_x afterwards can only come
    // from the restore.
    runAdminSql(QStringLiteral("drop database rst_eventos;"));
    const Outcome o = restore({QStringLiteral("--database"), QStringLiteral("rst_x"),
                               archiveOf(readBytes(dump), QStringLiteral("eventos"))});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Eventos criados desativados nesta cópia: 1")))
        << o.out.toStdString();
    // runAdminSql returns rows as tab-separated columns, each row ending in a newline. This
    // expects a single event that is DISABLED.
    EXPECT_EQ(runAdminSql(QStringLiteral(
                  "select event_name, status from information_schema.events where event_schema = 'rst_x';")),
              QStringLiteral("e_noturno\tDISABLED\n"));
    runAdminSql(QStringLiteral("drop database rst_x;"));
}

// A genuine dump whose code objects were all made by root@localhost, restored by the minimal backup
// user: through the throwaway server each object takes the restoring user as its definer, and works.
TEST_F(Restore, CodeObjectsOfRootWorkAfterARestoreByTheMinimalUser) {
    runAdminSql(QStringLiteral(
        "drop database if exists rst_codigo; create database rst_codigo; use rst_codigo;"
        "create table itens (id int primary key, nome varchar(20));"
        "insert into itens values (1, 'pão'), (2, 'café');"
        "create definer=root@localhost trigger maiusculo before insert on itens for each row "
        "set new.nome = upper(new.nome);"
        "create definer=root@localhost view v_itens as select id, nome from itens;"
        "create definer=root@localhost procedure p_conta(out n int) select count(*) into n from itens;"
        "create definer=root@localhost function f_dobro(x int) returns int deterministic return x * 2;"
        "create definer=root@localhost event e_noturno on schedule every 1 day starts '2030-01-01 03:00:00' "
        "do delete from itens;"));
    const QString dump = root.path() + QStringLiteral("/codigo.sql");
    ASSERT_NO_FATAL_FAILURE(dumpDatabase(QStringLiteral("rst_codigo"), dump,
                                         {QStringLiteral("--routines"), QStringLiteral("--events")}));
    runAdminSql(QStringLiteral("drop database rst_codigo; drop database if exists rst_codigo_copia;"));
    const Outcome o = restore({QStringLiteral("--database"), QStringLiteral("rst_codigo_copia"),
                               archiveOf(readBytes(dump), QStringLiteral("codigo"))});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // The counts follow from the setup: one view, one trigger, two routines (the procedure and the
    // function) and one event, five objects in all.
    EXPECT_TRUE(o.out.contains(QStringLiteral(
        "O backup cria 1 visão, 1 gatilho, 2 rotinas e 1 evento, com o definidor root@localhost "
        "(5). Na restauração, todos passam a ter como definidor o usuário da configuração, "
        "tervalo@127.0.0.1, e rodam com os direitos dele.")))
        << o.out.toStdString();
    // The new row goes through the trigger, so the view returns QUEIJO. p_conta counts 3 rows, and
    // f_dobro(21) gives 42. The four definer queries then expect the restoring user for all five
    // objects, and the event is also DISABLED because this is a copy.
    EXPECT_EQ(runAdminSql(QStringLiteral(
                  "use rst_codigo_copia; insert into itens values (3, 'queijo');"
                  "call p_conta(@n); select @n, f_dobro(21), (select nome from v_itens where id = 3);"
                  "select definer from information_schema.triggers where trigger_schema = 'rst_codigo_copia' "
                  "union all select definer from information_schema.views where table_schema = "
                  "'rst_codigo_copia' union all select definer from information_schema.routines where "
                  "routine_schema = 'rst_codigo_copia' union all select concat(definer, ' ', status) from "
                  "information_schema.events where event_schema = 'rst_codigo_copia';")),
              QStringLiteral("3\t42\tQUEIJO\ntervalo@127.0.0.1\ntervalo@127.0.0.1\ntervalo@127.0.0.1\n"
                             "tervalo@127.0.0.1\ntervalo@127.0.0.1 DISABLED\n"));
    runAdminSql(QStringLiteral("drop database rst_codigo_copia;"));
}

TEST_F(Restore, OneCorruptedByteFailsRestoreAndDrill) {
    // A byte of the compressed data, and a byte of the CRC-32 in the central directory (the
    // data then inflates cleanly and only the check can catch it).
    QFile f(archive);
    const qint64 size = f.size();
    // With a single entry named backup.sql (10 bytes), the central header is 46+10 bytes and sits
    // before the 22-byte end record. Its CRC field is 16 bytes into that header, so the offset is
    // size - 22 - 56 + 16 = size - 62.
    const qint64 centralCrc =
        size - 22 - (46 + 10) + 16;  // end record, one central header, name "backup.sql"
    // The first offset damages the compressed data and the second damages the stored CRC. Both
    // must be reported as damage by a plain restore and by a drill.
    for (const qint64 offset : {size / 2, centralCrc}) {
        const QString bad = corrupted(offset);
        runAdminSql(QStringLiteral("drop database if exists rst_ruim;"));
        const Outcome r = restore({QStringLiteral("--database"), QStringLiteral("rst_ruim"), bad});
        EXPECT_EQ(r.exitCode, 1) << offset;
        EXPECT_TRUE(r.err.contains(QStringLiteral("está danificado"))) << r.err.toStdString();
        // The database that this restore created goes with the failure.
        EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_ruim';")), QString());

        // The drill uses the same damaged file and must also leave no scratch database behind.
        const Outcome d = restore({QStringLiteral("--drill"), bad});
        EXPECT_EQ(d.exitCode, 1) << offset;
        EXPECT_TRUE(d.err.contains(QStringLiteral("está danificado"))) << d.err.toStdString();
        EXPECT_EQ(scratchDatabases(), QString());
    }
}

TEST_F(Restore, LiveDatabaseOnlyWithReplaceLive) {
    // A marker row in the live table, which the archive's copy of vazia does not contain. Its
    // count shows whether the refused restore touched the live data.
    runAdminSql(QStringLiteral("insert into rst_live.vazia values (42);"));
    const Outcome refused = restore({QStringLiteral("--database"), kLive, archive});
    // Naming the live database without --replace-live is refused with exit code 2, and the message
    // points to the option.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--replace-live"))) << refused.err.toStdString();
    EXPECT_EQ(runAdminSql(QStringLiteral("select count(*) from rst_live.vazia;")).trimmed(),
              QStringLiteral("1"));

    const Outcome replaced =
        restore({QStringLiteral("--database"), kLive, QStringLiteral("--replace-live"), archive});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_TRUE(replaced.out.startsWith(QStringLiteral("Substituindo o banco em uso `rst_live`")))
        << replaced.out.toStdString();
    // After the replacement, vazia holds the archive's zero rows, so the marker row is gone.
    EXPECT_EQ(runAdminSql(QStringLiteral("select count(*) from rst_live.vazia;")).trimmed(),
              QStringLiteral("0"));
}

TEST_F(Restore, PasswordInNoProcessArguments) {
    // A mysql in front of the real one: while it runs, it looks for the password in the
    // arguments of every process, then hands over with the option-file descriptor still open.
    const QString bin = root.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // The wrapper scans every process's /proc cmdline for the password. It appends each match to
    // the file named by ACHADOS, records each run in a second file, and then execs the real mysql
    // with the same arguments. Owner-only execute rights are enough for the test process to run
    // it.
    writeBytes(bin + QStringLiteral("/mysql"),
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
    // Prepending the wrapper's folder to PATH makes the tool pick up the wrapper instead of the
    // real client.
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    // SENHA_TESTE is what the wrapper searches for. SENHA_RESTAURACAO is the variable handed to
    // --password-env. Both hold the real password, so either path of the tool supplies a working
    // one.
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
    // No file of matches means no process seen during any wrapper run had the password among its
    // arguments.
    EXPECT_FALSE(QFile::exists(found)) << "password seen in the arguments of a process";
    QFile ran(found + QStringLiteral(".ran"));
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    // At least five recorded runs across the two restores prove the wrapper actually ran. Without
    // this, a missing matches file would pass even if the real client had been used directly.
    EXPECT_GE(ran.readAll().count("ran"), 5);
}

TEST_F(Restore, BadOptionsTouchNothing) {
    struct Row {
        QStringList args;
        const char* message;
        // An empty folder selects restore() with the fixture's program folder. Otherwise
        // restoreIn() runs the tool in the given folder.
        QString programFolder = {};  // empty: the fixture's
    };
    const QString missing = root.path() + QStringLiteral("/nao-existe.zip");
    const QString empty = root.path() + QStringLiteral("/vazia/");
    const QString noServer = root.path() + QStringLiteral("/sem-servidor/");
    const QString noServerFile = root.path() + QStringLiteral("/sem-arquivo/");
    for (const QString& f : {empty, noServer, noServerFile}) QDir().mkpath(f);
    // The INI files use CRLF line endings. This one has a [BACKUP] section but no [SERVIDOR]
    // section, so no server is named.
    writeBytes(noServer + QStringLiteral("ERP.INI"), "[BACKUP]\r\nEMPRESA=X\r\n");
    // This INI names a server, but no matching NADA.CFG exists in the folder, so the tool must
    // stop at the missing file.
    writeBytes(noServerFile + QStringLiteral("ERP.INI"), "[SERVIDOR]\r\nSERVIDOR LOGADO=NADA\r\n");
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
        // A program folder that names no server connects nowhere (not to the client's defaults).
        {{QStringLiteral("--database"), QStringLiteral("rst_x"), archive},
         "Não há ERP.INI na pasta do programa",
         empty},
        {{QStringLiteral("--database"), QStringLiteral("rst_x"), archive},
         "não indica o servidor ([SERVIDOR] SERVIDOR LOGADO)",
         noServer},
        {{QStringLiteral("--database"), QStringLiteral("rst_x"), archive},
         "NADA.CFG, que o ERP.INI indica, não existe",
         noServerFile},
    };
    for (const Row& row : rows) {
        const Outcome o =
            row.programFolder.isEmpty() ? restore(row.args) : restoreIn(row.programFolder, row.args);
        EXPECT_EQ(o.exitCode, 2) << row.message;
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(row.message))) << o.err.toStdString();
        // The password given by --password=segredo must not be echoed back in any error text.
        EXPECT_FALSE(o.err.contains(QStringLiteral("segredo")));
    }
    // None of the refused runs may have created rst_x.
    EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_x';")), QString());
}

// --newest picks the newest of the folder's own nightly archives: never an undo archive, another
// company's or an older one (each here a damaged copy, which a drill would fail on).
TEST_F(Restore, DrillOfTheNewestArchive) {
    // EMPRESA and CODIGO select which archives in the backup folder count as this company's, named
    // as company_code_datestamp.zip.
    writeBytes(folder + QStringLiteral("ERP.INI"),
               "[SERVIDOR]\r\nSERVIDOR LOGADO=SRV\r\n[BACKUP]\r\nEMPRESA=Empresa\r\nCODIGO=1\r\n");
    const QString backup = folder + QStringLiteral("backup/");
    QDir().mkpath(backup);
    // With an empty backup folder, --newest has nothing to pick and is refused with exit code 2,
    // naming the company, its code and the folder.
    const Outcome none = restore({QStringLiteral("--drill"), QStringLiteral("--newest")});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("não há backup de Empresa (código 1) em ") + backup))
        << none.err.toStdString();
    const QString damaged = corrupted(-40);
    // These decoys are an older archive of the same company, an undo archive, another company's
    // and another code's. Each is a damaged copy, so picking any of them would make the drill
    // fail.
    for (const char* name : {"Empresa_1_20240314.zip", "rst_live_antes_da_restauracao_20991231_000000.zip",
                             "Outra_1_20991231.zip", "Empresa_2_20991231.zip"})
        ASSERT_TRUE(QFile::copy(damaged, backup + QString::fromLatin1(name)));
    ASSERT_TRUE(QFile::copy(archive, backup + QStringLiteral("Empresa_1_20240315.zip")));
    const Outcome o = restore({QStringLiteral("--drill"), QStringLiteral("--newest")});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Ensaio de restauração de ") + backup +
                               QStringLiteral("Empresa_1_20240315.zip")))
        << o.out.toStdString();
    // --newest chooses the archive itself, so also passing an archive path is refused.
    const Outcome both = restore({QStringLiteral("--info"), QStringLiteral("--newest"), archive});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_TRUE(both.err.contains(QStringLiteral("não informe ARQUIVO"))) << both.err.toStdString();
}

// A foreign key of another database that references a table the restore replaces stops it before
// anything changes, unless --ignore-foreign-references; a key within the database changes nothing.
TEST_F(Restore, ForeignKeysFromAnotherDatabaseAreNamedAndRefused) {
    const QString key = QStringLiteral(
        "A chave estrangeira `rst_outro`.`pedidos`.`fk_cliente` aponta para `rst_fk`.`clientes`, que será "
        "substituída.");
    struct Case {
        const char* what;
        QString keyDatabase;
        QStringList options;
        int exitCode;
        bool named;
    };
    // Each case sets the database holding pedidos, the extra options, the expected exit code, and
    // whether the foreign-key message must appear.
    const std::vector<Case> cases = {
        {"another database's key", QStringLiteral("rst_outro"), {}, 2, true},
        {"with the option",
         QStringLiteral("rst_outro"),
         {QStringLiteral("--ignore-foreign-references")},
         0,
         true},
        {"a key within the database", QStringLiteral("rst_fk"), {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // %1 places pedidos either in rst_outro, which gives a key from another database, or in
        // rst_fk itself, which gives a key inside the database being replaced.
        runAdminSql(
            QStringLiteral(
                "drop database if exists rst_outro; drop database if exists rst_fk; create database rst_fk;"
                "create database rst_outro; create table rst_fk.clientes (id int primary key, nome "
                "varchar(80), obs text) character set utf8mb4; insert into rst_fk.clientes values "
                "(7,'antigo',null); create table %1.pedidos (id int primary key, cliente int, "
                "constraint fk_cliente foreign key (cliente) references rst_fk.clientes (id));")
                .arg(c.keyDatabase));
        // The checksum taken before the restore is the baseline for proving that a refused restore
        // changed nothing.
        const QString before = runAdminSql(QStringLiteral("checksum table rst_fk.clientes;"));
        const Outcome o = restore(QStringList{QStringLiteral("--database"), QStringLiteral("rst_fk")} +
                                  c.options + QStringList{archive});
        EXPECT_EQ(o.exitCode, c.exitCode) << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ((o.out + o.err).contains(key), c.named) << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ((o.out + o.err).contains(QStringLiteral("chave estrangeira")), c.named);
        // On refusal the error must say nothing changed. The table's checksum must be unchanged,
        // and the backup folder must still hold no files.
        if (c.exitCode == 2) {
            EXPECT_TRUE(o.err.contains(QStringLiteral("Nada foi alterado."))) << o.err.toStdString();
            EXPECT_EQ(runAdminSql(QStringLiteral("checksum table rst_fk.clientes;")), before);
            // Not even the undo archive was written.
            EXPECT_TRUE(QDir(folder + QStringLiteral("backup")).entryList(QDir::Files).isEmpty());
        } else {
            // Only the first line of each checksum listing is compared between the restored
            // database and the live one.
            EXPECT_EQ(checksums(QStringLiteral("rst_fk")).section(u'\n', 0, 0),
                      checksums(kLive).section(u'\n', 0, 0));
        }
        // The note that the keys are left as they are appears only when
        // --ignore-foreign-references was given.
        EXPECT_EQ(o.out.contains(QStringLiteral("Essas chaves estrangeiras ficam como estão")),
                  !c.options.isEmpty())
            << o.out.toStdString();
    }
    runAdminSql(QStringLiteral("drop database rst_outro; drop database rst_fk;"));
}

}  // namespace
