// What a forged or damaged archive, a failing client or a stop signal can do to a restore: nothing to
// the machine, and nothing to a database that existed before.
#include <gtest/gtest.h>

#include <csignal>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "tests/restore/restore_fixture.h"

using namespace tervalo::test;

namespace {

const QString kRefused = QStringLiteral("O backup contém uma instrução que um dump do banco não tem (linha ");

// The dump without the first line with which the dump client turns the mysql client's sandbox on.
QByteArray withoutSandboxLine(const QByteArray& dump) {
    return dump.startsWith("/*M!999999") ? dump.mid(dump.indexOf('\n') + 1) : dump;
}

// The dump with line inserted after its header comments (as line 10 or so), and where it landed.
QByteArray forged(const QByteArray& dump, const QByteArray& line, int* lineNumber = nullptr) {
    const QByteArray plain = withoutSandboxLine(dump);
    const qsizetype at = plain.indexOf("\n/*!40101 SET") + 1;
    if (lineNumber) *lineNumber = int(plain.left(at).count('\n')) + 1;
    return plain.left(at) + line + '\n' + plain.mid(at);
}

QString liveDigest() {
    return checksums(kLive) + runAdminSql(QStringLiteral("show databases like 'rst\\_%';"));
}

QStringList filesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

// Processes whose command line mentions text (a server started under a private folder).
QString processesMentioning(const QString& text) {
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-af"), text});
    pgrep.waitForFinished(10000);
    return QString::fromUtf8(pgrep.readAllStandardOutput());
}

class RestoreSafety : public Restore {
public:
    void SetUp() override {
        Restore::SetUp();
        ASSERT_TRUE(scratch.isValid());
        reachableByTheDrillAccount(scratch.path());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), scratch.path());
    }

    // An archive with the entry of a larger copy of the live database: a restore of it takes a few
    // seconds, long enough to be stopped half way.
    QString largeArchive() {
        runAdminSql(
            QStringLiteral("drop database if exists rst_grande; create database rst_grande;"
                           "create table rst_grande.itens (id int primary key, descricao varchar(200)) "
                           "character set utf8mb4;"
                           "insert into rst_grande.itens select seq, concat('Item nº ', seq, ' – pão de "
                           "queijo ', repeat('x', 120)) "
                           "from rst_grande.seq_1_to_400000;"));
        const QString dump = root.path() + QStringLiteral("/grande.sql");
        dumpDatabase(QStringLiteral("rst_grande"), dump);
        const QString zip = root.path() + QStringLiteral("/grande.zip");
        EXPECT_TRUE(tervalo::Zip(dump, zip));
        QFile::remove(dump);
        runAdminSql(QStringLiteral("drop database rst_grande;"));
        return zip;
    }

    // Starts tervalo-restore and stops it with sig once ready() holds (checked every 20 ms).
    Outcome stopped(const QStringList& args, int sig, const std::function<bool(const QString& out)>& ready) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TERVALO_RESTORE),
                QStringList{QStringLiteral("--program-folder"), folder} + args);
        p.closeWriteChannel();
        QString out;
        QElapsedTimer waited;
        waited.start();
        while (p.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
            p.waitForReadyRead(20);
            out += QString::fromUtf8(p.readAllStandardOutput());
            if (ready(out)) {
                ::kill(pid_t(p.processId()), sig);
                break;
            }
        }
        EXPECT_TRUE(p.waitForFinished(60000));
        out += QString::fromUtf8(p.readAllStandardOutput());
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out,
                QString::fromUtf8(p.readAllStandardError())};
    }

    QTemporaryDir scratch;  // TMPDIR of the restores: the drill's server lives there
    QProcessEnvironment env;
};

TEST_F(RestoreSafety, ForgedArchivesChangeNothingAndRunNoCommand) {
    const QString marker = root.path() + QStringLiteral("/marcador");
    const QString script = root.path() + QStringLiteral("/script.sql");
    writeBytes(script, "drop database rst_live;\n");
    const QByteArray m = marker.toUtf8();
    const QByteArray f = script.toUtf8();
    const QByteArray lines[] = {
        "\\! touch " + m,
        "system touch " + m,
        "\\. " + f,
        "source " + f,
        "tee " + m,
        "pager touch " + m,
        "DROP TABLE IF EXISTS `rst_live`.`clientes`;",
        "/*!40000 DROP DATABASE `rst_live` */;",
        "INSERT INTO rst_live.vazia VALUES (7);",
        "USE `rst_live`;",
        "GRANT ALL ON *.* TO 'tervalo'@'127.0.0.1';",
    };
    const QString before = liveDigest();
    for (const QByteArray& line : lines) {
        int lineNumber = 0;
        const QString bad = archiveOf(forged(dumpText, line, &lineNumber));
        const Outcome r = restore({QStringLiteral("--database"), QStringLiteral("rst_forjado"), bad}, env);
        EXPECT_EQ(r.exitCode, 1) << line.toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(kRefused + QString::number(lineNumber) + QStringLiteral("): ") +
                                   QString::fromUtf8(line.left(12))))
            << line.toStdString() << "\n"
            << r.err.toStdString();
        // The drill reads through the same guard; a few lines show it, each drill starting a server.
        if (&line - lines < 2 || line.contains("DROP DATABASE")) {
            const Outcome d = restore({QStringLiteral("--drill"), bad}, env);
            EXPECT_EQ(d.exitCode, 1) << line.toStdString() << "\n" << d.err.toStdString();
            EXPECT_TRUE(d.err.contains(kRefused)) << d.err.toStdString();
        }
        EXPECT_FALSE(QFile::exists(marker)) << line.toStdString();
        EXPECT_EQ(liveDigest(), before) << line.toStdString();
    }
    EXPECT_EQ(filesUnder(scratch.path()), QStringList());
}

TEST_F(RestoreSafety, AGoodDumpPassesTheGuardWhole) {
    // The real dump with its sandbox line, and the same dump without it: both restore.
    for (const QByteArray& sql : {dumpText, withoutSandboxLine(dumpText)}) {
        runAdminSql(QStringLiteral("drop database if exists rst_guardado;"));
        const Outcome o =
            restore({QStringLiteral("--database"), QStringLiteral("rst_guardado"), archiveOf(sql)}, env);
        EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_EQ(checksums(QStringLiteral("rst_guardado")), checksums(kLive));
    }
}

TEST_F(RestoreSafety, DrillNeedsNoConfiguredServerAndLeavesNothing) {
    // The configured server is one that cannot be reached, and the drill never asks it.
    writeBytes(folder + QStringLiteral("ERP.INI"), "[SERVIDOR]\r\nSERVIDOR LOGADO=NENHUM\r\n");
    const Outcome o = restore({QStringLiteral("--drill"), archive}, env);
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(
        QRegularExpression(QStringLiteral("^itens +20000 +20000 +ok$"), QRegularExpression::MultilineOption)))
        << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(
        QRegularExpression(QStringLiteral("^Restaurado em [0-9]+(,[0-9])? s \\([0-9]+,[0-9] MiB/s\\)$"),
                           QRegularExpression::MultilineOption)))
        << o.out.toStdString();
    EXPECT_EQ(filesUnder(scratch.path()), QStringList());
    EXPECT_EQ(processesMentioning(scratch.path()), QString());
}

TEST_F(RestoreSafety, StoppedDrillLeavesNoServerNoFiles) {
    const QString big = largeArchive();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const Outcome o = stopped({QStringLiteral("--drill"), big}, sig, [](const QString& out) {
            return out.contains(QStringLiteral("Ensaio de restauração de"));
        });
        EXPECT_EQ(o.exitCode, 128 + sig) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(
            o.err.contains(QStringLiteral("Ensaio de restauração interrompido pelo sinal %1.").arg(sig)))
            << o.err.toStdString();
        EXPECT_EQ(filesUnder(scratch.path()), QStringList());
        EXPECT_EQ(processesMentioning(scratch.path()), QString());
    }
}

TEST_F(RestoreSafety, ReplaceLiveLeavesAnUndoArchiveThatGivesTheRowsBack) {
    runAdminSql(QStringLiteral(
        "insert into rst_live.vazia values (1),(2),(3); update rst_live.clientes set nome='Hoje' "
        "where id=1;"));
    const QString today = checksums(kLive);
    const Outcome o =
        restore({QStringLiteral("--database"), kLive, QStringLiteral("--replace-live"), archive}, env);
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_NE(checksums(kLive), today);
    const QRegularExpressionMatch undo =
        QRegularExpression(
            QStringLiteral("^Arquivo de desfazer gravado: "
                           "(.*/backup/rst_live_antes_da_restauracao_[0-9]{8}_[0-9]{6}\\.zip)$"),
            QRegularExpression::MultilineOption)
            .match(o.out);
    ASSERT_TRUE(undo.hasMatch()) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Para voltar ao estado anterior: ")));

    // It carries a manifest as a nightly archive does: the database, and today's rows per table.
    const Outcome info = restore({QStringLiteral("--info"), undo.captured(1)}, env);
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral("Banco: rst_live\n"))) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral("\n  vazia: 3\n"))) << info.out.toStdString();

    // Put back under another name, the undo archive holds today's rows.
    runAdminSql(QStringLiteral("drop database if exists rst_desfeito;"));
    const Outcome back =
        restore({QStringLiteral("--database"), QStringLiteral("rst_desfeito"), undo.captured(1)}, env);
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_EQ(checksums(QStringLiteral("rst_desfeito")), today);
}

// A database that exists, with or without what a swap of tables cannot carry (a trigger), and a
// mysql that dies half way through the archive: the database stays as it was.
TEST_F(RestoreSafety, AFailedRestoreLeavesAnExistingDatabaseAsItWas) {
    const QString bin = root.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // The first mysql that reads the archive takes 200 KB of it and dies; every other is the real one.
    writeBytes(bin + QStringLiteral("/mysql"),
               "#!/bin/sh\n"
               // The throwaway server's loads (through its socket) are left alone.
               "case \" $* \" in *\" --protocol=socket \"*) ;; *\" --binary-mode \"*)\n"
               "  if [ ! -e \"$MORTO\" ]; then touch \"$MORTO\"; head -c 200000 | " +
                   QStandardPaths::findExecutable(QStringLiteral("mysql")).toUtf8() +
                   " \"$@\"; kill -9 $$; fi ;;\n"
                   "esac\n"
                   "exec " +
                   QStandardPaths::findExecutable(QStringLiteral("mysql")).toUtf8() + " \"$@\"\n",
               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment dying = env;
    dying.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    dying.insert(QStringLiteral("MORTO"), root.path() + QStringLiteral("/morto"));

    for (const bool trigger : {false, true}) {
        SCOPED_TRACE(trigger ? "with a trigger" : "tables only");
        QFile::remove(root.path() + QStringLiteral("/morto"));
        runAdminSql(
            QStringLiteral(
                "drop database if exists rst_existente; create database rst_existente;"
                "create table rst_existente.itens (id int primary key, descricao varchar(200), "
                "preco decimal(10,2));"
                "insert into rst_existente.itens values (1,'antigo',1.00),(2,'antigo',2.00);"
                "create table rst_existente.outra (id int); insert into rst_existente.outra values (9);") +
            (trigger ? QStringLiteral("create definer='tervalo'@'127.0.0.1' trigger rst_existente.t1 before "
                                      "insert on rst_existente.outra for "
                                      "each row set new.id = new.id + 1;")
                     : QString()));
        const QString objects = QStringLiteral(
            "checksum table rst_existente.itens, rst_existente.outra; select trigger_name from "
            "information_schema.triggers where trigger_schema = 'rst_existente';");
        const QString before = runAdminSql(objects);
        const Outcome o =
            restore({QStringLiteral("--database"), QStringLiteral("rst_existente"), archive}, dying);
        EXPECT_EQ(o.exitCode, 1) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(QStringLiteral("O mysql foi terminado pelo sinal 9.")))
            << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("O banco `rst_existente` voltou ao estado anterior.")))
            << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ(runAdminSql(objects), before);
        EXPECT_EQ(runAdminSql(QStringLiteral("show tables from rst_existente;")),
                  QStringLiteral("itens\noutra\n"));
        EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_existente\\_%';")), QString());
    }
}

// A database with routines, events, triggers and views, and an archive that adds and replaces some
// of each; its load goes straight in (no swap carries them) and its mysql dies at the end, after
// creating them all. The roll-back drops what the archive added and puts back what it replaced,
// then the database's fingerprint tells whether it is as it was; a change made while the undo
// archive went back in is named, not passed over.
TEST_F(RestoreSafety, AFailedLoadWithRoutinesAndEventsRollsBackAndSaysWhetherAllIsBack) {
    const QString definer = QStringLiteral("DEFINER='tervalo'@'127.0.0.1' ");
    const auto objects = [&](const QString& database, const QString& body) {
        return QStringLiteral(
                   "drop database if exists %1; create database %1;"
                   "create table %1.itens (id int primary key, descricao varchar(200));"
                   "insert into %1.itens values (1,'%2'),(2,'%2');"
                   "create %3 procedure %1.p_trocada() select '%2';"
                   "create %3 event %1.e_trocado on schedule every 1 day starts '2030-01-01 03:00:00' "
                   "do delete from itens where descricao = '%2';")
            .arg(database, body, definer);
    };
    // The archive: the replaced ones with other bodies, and new ones of every kind.
    runAdminSql(
        objects(QStringLiteral("rst_rotinas_origem"), QStringLiteral("do backup")) +
        QStringLiteral(
            "create %1 procedure rst_rotinas_origem.p_nova(in a int) select a * 2;"
            "create %1 function rst_rotinas_origem.f_nova(a int) returns int deterministic return a + 1;"
            "create %1 event rst_rotinas_origem.e_novo on schedule every 1 week starts '2030-01-01' "
            "do delete from itens;"
            // The dump keeps a trigger's statement as written: unqualified, as the guard wants it.
            "use rst_rotinas_origem; create %1 trigger tr_novo before insert on itens "
            "for each row set new.descricao = upper(new.descricao);"
            "create %1 view rst_rotinas_origem.v_nova as select id from rst_rotinas_origem.itens;")
            .arg(definer));
    const QString dump = root.path() + QStringLiteral("/rotinas.sql");
    QProcess mysqldump;
    mysqldump.setStandardOutputFile(dump);
    mysqldump.start(
        QStringLiteral("mysqldump"),
        {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
         QStringLiteral("-uroot"), QStringLiteral("--routines"), QStringLiteral("--events"),
         QStringLiteral("--triggers"), QStringLiteral("rst_rotinas_origem")});
    ASSERT_TRUE(mysqldump.waitForFinished(60000));
    ASSERT_EQ(mysqldump.exitCode(), 0);
    const QString rotinas = archiveOf(readBytes(dump), QStringLiteral("rotinas"));
    runAdminSql(QStringLiteral("drop database rst_rotinas_origem;"));

    // The first mysql that reads an archive loads it whole and dies; the next (the undo archive's)
    // loads it whole, then another client runs $DEPOIS.
    const QByteArray mysql = QStandardPaths::findExecutable(QStringLiteral("mysql")).toUtf8();
    const QString bin = root.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    writeBytes(bin + QStringLiteral("/mysql"),
               "#!/bin/sh\n"
               // The throwaway server's loads (through its socket) are left alone.
               "case \" $* \" in *\" --protocol=socket \"*) ;; *\" --binary-mode \"*)\n"
               "  if [ ! -e \"$MORTO\" ]; then touch \"$MORTO\"; " +
                   mysql +
                   " \"$@\"; kill -9 $$; fi\n"
                   "  " +
                   mysql +
                   " \"$@\"; status=$?\n"
                   "  [ -z \"$DEPOIS\" ] || echo \"$DEPOIS\" | " +
                   mysql +
                   " --no-defaults --socket=\"$SOQUETE\" -uroot\n"
                   "  exit $status ;;\n"
                   "esac\n"
                   "exec " +
                   mysql + " \"$@\"\n",
               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString state = QStringLiteral(
        "checksum table rst_rotinas.itens, rst_rotinas.so_aqui;"
        "select routine_type, routine_name, routine_definition from information_schema.routines where "
        "routine_schema = 'rst_rotinas' order by 2;"
        "select event_name, event_definition, status from information_schema.events where "
        "event_schema = 'rst_rotinas' order by 1;"
        "select trigger_name, action_statement from information_schema.triggers where "
        "trigger_schema = 'rst_rotinas' order by 1;"
        "select table_name, view_definition from information_schema.views where "
        "table_schema = 'rst_rotinas' order by 1;"
        "show tables from rst_rotinas;");
    const struct {
        const char* label;
        QString depois;  // what another client changes while the undo archive goes back in
        QString said;    // the line about the database
    } rows[] = {
        {"all back", QString(), QStringLiteral("O banco `rst_rotinas` voltou ao estado anterior.")},
        {"changed during the roll-back",
         QStringLiteral("update rst_rotinas.so_aqui set id = 8; drop event rst_rotinas.e_mantido;"),
         QStringLiteral("O banco `rst_rotinas` não voltou exatamente ao estado anterior: difere em evento "
                        "`e_mantido`, tabela `so_aqui`.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QFile::remove(root.path() + QStringLiteral("/morto"));
        runAdminSql(
            objects(QStringLiteral("rst_rotinas"), QStringLiteral("de hoje")) +
            QStringLiteral(
                "create table rst_rotinas.so_aqui (id int); insert into rst_rotinas.so_aqui values (7);"
                "create %1 function rst_rotinas.f_mantida() returns int deterministic return 7;"
                "create %1 event rst_rotinas.e_mantido on schedule every 1 hour starts '2030-01-01' "
                "disable do delete from so_aqui;"
                "create %1 trigger rst_rotinas.tr_mantido after insert on rst_rotinas.so_aqui for "
                "each row set @x = new.id;"
                "create %1 view rst_rotinas.v_antiga as select id from rst_rotinas.so_aqui;")
                .arg(definer));
        const QString before = runAdminSql(state);
        QProcessEnvironment dying = env;
        dying.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
        dying.insert(QStringLiteral("MORTO"), root.path() + QStringLiteral("/morto"));
        dying.insert(QStringLiteral("SOQUETE"), db.value(QStringLiteral("DB_SOCKET")));
        dying.insert(QStringLiteral("DEPOIS"), row.depois);

        const Outcome o =
            restore({QStringLiteral("--database"), QStringLiteral("rst_rotinas"), rotinas}, dying);

        EXPECT_EQ(o.exitCode, 1) << o.out.toStdString() << o.err.toStdString();
        // Said before anything changes: what code the archive brings, and whose.
        EXPECT_TRUE(
            o.out.contains(QStringLiteral("O backup cria 1 visão, 1 gatilho, 3 rotinas e 2 eventos, com o "
                                          "definidor tervalo@127.0.0.1 (7).")))
            << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(QStringLiteral("O mysql foi terminado pelo sinal 9.")))
            << o.err.toStdString();
        EXPECT_TRUE((o.out + o.err).contains(row.said)) << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ(o.out.count(QStringLiteral("voltou ao estado anterior.")), row.depois.isEmpty() ? 1 : 0);
        if (row.depois.isEmpty()) {
            EXPECT_EQ(runAdminSql(state), before);
        } else {
            EXPECT_TRUE(o.err.contains(QRegularExpression(QStringLiteral(
                "O arquivo de desfazer .*/backup/rst_rotinas_antes_da_restauracao_[0-9_]+\\.zip "
                "guarda o estado anterior: .* --database 'rst_rotinas' '.*\\.zip'\n"))))
                << o.err.toStdString();
        }
        EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_rotinas\\_%';")), QString());
    }
    runAdminSql(QStringLiteral("drop database rst_rotinas;"));
}

TEST_F(RestoreSafety, AStoppedRestoreLeavesAnExistingDatabaseAsItWas) {
    const QString big = largeArchive();
    runAdminSql(
        QStringLiteral("drop database if exists rst_grande; create database rst_grande;"
                       "create table rst_grande.itens (id int primary key, descricao varchar(200));"
                       "insert into rst_grande.itens values (1, 'de antes');"));
    const QString before = runAdminSql(QStringLiteral("checksum table rst_grande.itens;"));
    const Outcome o = stopped(
        {QStringLiteral("--database"), QStringLiteral("rst_grande"), big}, SIGTERM,
        [](const QString& out) { return out.contains(QStringLiteral("Arquivo de desfazer gravado")); });
    EXPECT_EQ(o.exitCode, 143) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(QStringLiteral("Restauração interrompida pelo sinal 15.")))
        << o.err.toStdString();
    EXPECT_EQ(runAdminSql(QStringLiteral("checksum table rst_grande.itens;")), before);
    EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_grande\\_%';")), QString());
    runAdminSql(QStringLiteral("drop database rst_grande;"));
}

// Databases that killed restores left, made by hand: a staging one whose lock is free goes, one
// whose lock a session holds stays, a holding one is only named, a name of another form is not
// touched; --info asks the server nothing.
TEST_F(RestoreSafety, LeftoversOfKilledRestoresAreDroppedOrNamed) {
    struct Leftover {
        QString name;
        bool dropped;
        bool named;
    };
    const std::vector<Leftover> leftovers = {
        {QStringLiteral("rst_sobra_restaurando_20240101_000000"), true, false},
        {QStringLiteral("rst_sobra_substituidas_20240101_000000"), false, true},
        {QStringLiteral("rst_presa_restaurando_20240101_000000"), false, false},
        {QStringLiteral("rst_outra_restaurando_ontem"), false, false},
    };
    QString create;
    for (const Leftover& l : leftovers)
        create += QStringLiteral(
                      "drop database if exists `%1`; create database `%1`; create table `%1`.t (id int);")
                      .arg(l.name);
    runAdminSql(create);
    const auto present = [](const QString& name) {
        return !runAdminSql(QStringLiteral("show databases like '%1';").arg(name)).isEmpty();
    };

    // A live restore into rst_presa holds its lock in a session of its own.
    QProcess holder;
    holder.start(
        QStringLiteral("mysql"),
        {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + db.value(QStringLiteral("DB_SOCKET")),
         QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B"),
         QStringLiteral("--unbuffered")});
    holder.write("select get_lock('tervalo-restore-rst_presa', 0);\n");
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "1");

    const Outcome info = restore({QStringLiteral("--info"), archive}, env);
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    for (const Leftover& l : leftovers) EXPECT_TRUE(present(l.name)) << l.name.toStdString();

    runAdminSql(QStringLiteral("drop database if exists rst_sobras_copia;"));
    const Outcome o =
        restore({QStringLiteral("--database"), QStringLiteral("rst_sobras_copia"), archive}, env);
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    for (const Leftover& l : leftovers) {
        SCOPED_TRACE(l.name.toStdString());
        EXPECT_EQ(present(l.name), !l.dropped);
        EXPECT_EQ(o.out.contains(
                      QStringLiteral("Removido o banco de uma restauração interrompida: `%1`").arg(l.name)),
                  l.dropped)
            << o.out.toStdString();
        EXPECT_EQ(
            o.err.contains(
                QStringLiteral("O banco `%1` guarda tabelas substituídas por uma restauração interrompida; "
                               "confira e apague-o quando não for mais preciso.")
                    .arg(l.name)),
            l.named)
            << o.err.toStdString();
        EXPECT_EQ((o.out + o.err).contains(l.name), l.dropped || l.named);
    }

    // Once its lock is free, the staging database goes with the next run (a drill on the server too);
    // the holding one is named again and kept.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    const Outcome next = restore({QStringLiteral("--drill-on-server"), archive}, env);
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.contains(QStringLiteral(
        "Removido o banco de uma restauração interrompida: `rst_presa_restaurando_20240101_000000`")))
        << next.out.toStdString();
    EXPECT_FALSE(present(QStringLiteral("rst_presa_restaurando_20240101_000000")));
    EXPECT_TRUE(next.err.contains(QStringLiteral("`rst_sobra_substituidas_20240101_000000` guarda")));
    EXPECT_TRUE(present(QStringLiteral("rst_sobra_substituidas_20240101_000000")));
    runAdminSql(
        QStringLiteral("drop database rst_sobra_substituidas_20240101_000000; drop database "
                       "rst_outra_restaurando_ontem; drop database rst_sobras_copia;"));
}

// A restore killed outright (SIGKILL) while it loads its staging database: its lock goes with its
// session, and the next run drops what it left.
TEST_F(RestoreSafety, AKilledRestoreLeavesAStagingDatabaseThatTheNextRunDrops) {
    const QString big = largeArchive();
    runAdminSql(
        QStringLiteral("drop database if exists rst_morta; create database rst_morta;"
                       "create table rst_morta.itens (id int primary key, descricao varchar(200));"
                       "insert into rst_morta.itens values (1, 'de antes');"));
    const QString before = runAdminSql(QStringLiteral("checksum table rst_morta.itens;"));
    // Killed once its staging database exists and its lock is held.
    const auto staged = [] {
        return !runAdminSql(QStringLiteral("show databases like 'rst\\_morta\\_restaurando\\_%';"))
                    .isEmpty() &&
               runAdminSql(QStringLiteral("select is_free_lock('tervalo-restore-rst_morta');")).trimmed() ==
                   QStringLiteral("0");
    };
    stopped({QStringLiteral("--database"), QStringLiteral("rst_morta"), big}, SIGKILL,
            [&](const QString& out) {
                return out.contains(QStringLiteral("Arquivo de desfazer gravado")) && staged();
            });
    const QString staging =
        runAdminSql(QStringLiteral("show databases like 'rst\\_morta\\_restaurando\\_%';")).trimmed();
    ASSERT_FALSE(staging.isEmpty());

    // The server frees the lock once it sees the killed client's connection close.
    QElapsedTimer waited;
    waited.start();
    while (runAdminSql(QStringLiteral("select is_free_lock('tervalo-restore-rst_morta');")).trimmed() !=
               QStringLiteral("1") &&
           waited.elapsed() < 30000)
        QThread::msleep(100);
    runAdminSql(QStringLiteral("drop database if exists rst_sobras_copia;"));
    const Outcome o =
        restore({QStringLiteral("--database"), QStringLiteral("rst_sobras_copia"), archive}, env);
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(
        o.out.contains(QStringLiteral("Removido o banco de uma restauração interrompida: `%1`").arg(staging)))
        << o.out.toStdString();
    EXPECT_EQ(runAdminSql(QStringLiteral("show databases like 'rst\\_morta\\_%';")), QString());
    EXPECT_EQ(runAdminSql(QStringLiteral("checksum table rst_morta.itens;")), before);
    runAdminSql(QStringLiteral("drop database rst_morta; drop database rst_sobras_copia;"));
}

}  // namespace
