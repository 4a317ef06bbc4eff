#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/files.h"
#include "tests/support/test_env.h"
#include "tests/support/text.h"
#include "tests/support/ticket_stub.h"

using namespace tervalo::test;

namespace {

// Result of one child run. exitCode stays -1 when the child did not exit normally, as set by
// outcomeOf, so a signal death never passes for a chosen status.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a helper tool to completion, writes `input` to its stdin and returns its stdout as UTF-8. A
// nonzero exit adds a non-fatal failure that carries the tool's stderr, so calls that ignore the
// result still check success. It serves unzip, python3 and the server-config tool.
QString run(const QString& program, const QStringList& args, const QByteArray& input = {},
            const QString& workDir = {}) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    p.start(program, args);
    p.write(input);
    // Closing stdin gives the tool end-of-input; a tool reading its password from stdin would
    // otherwise keep waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class EndToEnd : public ::testing::Test {
public:
    // Runs once, before any test of the suite, so every test reads the same table contents.
    static void SetUpTestSuite() {
        // A table with accents and enough rows to make the restore comparison mean something.
        QString sql = QStringLiteral(
            "drop table if exists erp.clientes_e2e;"
            "create table erp.clientes_e2e (id int primary key, nome varchar(80), cidade varchar(60), saldo "
            "decimal(10,2)) character set utf8mb4;");
        QStringList rows;
        // Each row gets a balance of (i*7 % 1000).(i % 100, two digits). For example i=3 gives
        // 21.03 and i=150 gives 50.50.
        for (int i = 1; i <= 2000; ++i)
            rows << QStringLiteral("(%1,'Cliente nº %1 – João da Conceição','São Luís',%2.%3)")
                        .arg(i)
                        .arg(i * 7 % 1000)
                        .arg(i % 100, 2, 10, QLatin1Char('0'));
        // All 2000 tuples go into one insert statement, sent with the drop and create in one
        // runAdminSql call.
        sql += QStringLiteral("insert into erp.clientes_e2e values ") + rows.join(u',') + u';';
        runAdminSql(sql);
    }

    // Each test builds a new program folder under its own temporary root. The folder path keeps a
    // trailing slash so file names are appended directly, and its space exercises paths containing
    // one.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Asserting here stops the test before any program runs when the temporary root or the
        // ticket stub could not start.
        ASSERT_TRUE(stub.isRunning());
        db = databaseSandbox();
        folder = root.path() + QStringLiteral("/Pasta do sistema/");
        work = root.path() + QStringLiteral("/trabalho");
        QDir().mkpath(folder);
        QDir().mkpath(work);
        // The program runs as the copy named Tervalo inside the folder that also holds ERP.INI and
        // SRV.CFG.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TERVALO_EXE), folder + QStringLiteral("Tervalo")));
        writeIni();
        writeServerFile(db.value(QStringLiteral("DB_PORT")));
        // Puts the flag back to 'N' and the date and time to fixed values. Many tests compare
        // flagAndDate() against exactly these values to prove that a run stamped nothing.
        runAdminSql(
            QStringLiteral("update erp.sistema_configuracao set gerando_backup = 'N', data_backup = "
                           "'2000-01-01', hora_backup = '00:00:00';"));
    }

    // Writes the INI with CRLF line endings. SERVIDOR LOGADO=SRV matches the SRV.CFG name used by
    // writeServerFile. EMPRESA and CODIGO reappear in archivePath's file name and in the tickets'
    // "cliente" field. Both ticket URLs, the key and the CA file point at the stub.
    void writeIni() {
        const QString ini = QStringLiteral(
                                "[SERVIDOR]\r\nSERVIDOR LOGADO=SRV\r\n[ATUALIZADOR]\r\nZEM=N\r\n"
                                "[BACKUP]\r\nEMPRESA=Padaria São João\r\nCODIGO=1234\r\n"
                                "[CHAMADOS]\r\nURL1=%1\r\nURL2=%1\r\nAPIKEY=%2\r\nCAFILE=%3\r\n")
                                .arg(stub.url(), kApiKey, stub.caFile());
        writeBytes(folder + QStringLiteral("ERP.INI"), ini.toUtf8());
    }

    // Creates SRV.CFG with the real server-config tool. The password goes through stdin, ending in
    // a newline, and never appears in the argument list. `port` lets a test aim the program at a
    // port where no database listens.
    void writeServerFile(const QString& port) {
        run(QStringLiteral(TERVALO_SERVERCFG),
            {QStringLiteral("--database"), QStringLiteral("erp"), QStringLiteral("--host"),
             db.value(QStringLiteral("DB_HOST")), QStringLiteral("--user"),
             db.value(QStringLiteral("DB_USER")), QStringLiteral("--port"), port,
             QStringLiteral("--password-stdin"), folder + QStringLiteral("SRV.CFG")},
            db.value(QStringLiteral("DB_PASSWORD")).toUtf8() + '\n');
    }

    // Starts `program` headless from the working folder; `pathFirst` goes first on the search path,
    // `extra` adds to the environment.
    void startProgram(QProcess& p, const QString& program, const QStringList& args,
                      const QString& pathFirst = {}, const QMap<QString, QString>& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the display variables gone the program has no display to use, so it must work
        // headless.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Removed so that only tests that pass TERVALO_PASTA in `extra` name the folder that way.
        env.remove(QStringLiteral("TERVALO_PASTA"));
        if (!pathFirst.isEmpty())
            env.insert(QStringLiteral("PATH"), pathFirst + u':' + env.value(QStringLiteral("PATH")));
        // `extra` is applied last, so it overrides anything inherited from the test's own
        // environment.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work);
        p.start(program, args);
    }

    // Starts the copied program.
    void startTervalo(QProcess& p, const QString& pathFirst = {}, const QMap<QString, QString>& extra = {}) {
        startProgram(p, folder + QStringLiteral("Tervalo"), {}, pathFirst, extra);
    }

    // Like runTervalo, but for any program with arguments and no PATH prefix.
    Outcome runProgram(const QString& program, const QStringList& args, const QMap<QString, QString>& extra) {
        QProcess p;
        startProgram(p, program, args, {}, extra);
        return outcomeOf(p);
    }

    // Waits up to five minutes. A crash or death by signal yields -1, so expecting 128+signal
    // proves the program exited with that status itself.
    static Outcome outcomeOf(QProcess& p) {
        EXPECT_TRUE(p.waitForFinished(300000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    Outcome runTervalo(const QString& pathFirst = {}, const QMap<QString, QString>& extra = {}) {
        QProcess p;
        startTervalo(p, pathFirst, extra);
        return outcomeOf(p);
    }

    // Returns the tab-separated row with a trailing newline, for example "N\t" followed by the
    // date and "\n".
    QString flagAndDate() const {
        return runAdminSql(
            QStringLiteral("select gerando_backup, data_backup from erp.sistema_configuracao;"));
    }

    // The name is the company name without spaces or accents, the code, and today's date in eight
    // digits (yyyyMMdd), ending in .zip.
    QString archivePath() const {
        return folder + QStringLiteral("backup/PadariaSaoJoao_1234_") +
               QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip");
    }

    // A mysqldump stand-in whose body is `script`, in a folder of its own.
    QString standIn(const QByteArray& script) {
        const QString bin = root.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        writeBytes(bin + QStringLiteral("/mysqldump"), "#!/bin/sh\n" + script,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return bin;
    }

    // Takes each recorded request's "titulo" by text search rather than JSON parsing. The offset
    // 10 skips the ten characters of "titulo":" up to the first character of the value. The value
    // ends at the next double quote.
    QStringList ticketTitles() const {
        QStringList titles;
        for (const RecordedRequest& r : stub.requests()) {
            const QByteArray body = r.body;
            const qsizetype at = body.indexOf("\"titulo\":\"");
            titles << QString::fromUtf8(body.mid(at + 10, body.indexOf('"', at + 10) - at - 10));
        }
        return titles;
    }

    // Owns every file a test creates and removes them when the fixture is destroyed.
    QTemporaryDir root;
    // Recorded requests accumulate over the test's life, so loops over rows compare against a
    // count taken before each row.
    TicketStub stub;
    QMap<QString, QString> db;
    QString folder;
    QString work;
};

TEST_F(EndToEnd, CompleteRunArchivesARestorableDumpAndStampsTheDatabase) {
    // The uploader is only started: a script that leaves a mark in the working folder.
    writeBytes(work + QStringLiteral("/Remetex.exe"), "#!/bin/sh\necho started > uploader-ran\n",
               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const Outcome o = runTervalo();
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Backup realizado com sucesso!"))) << o.out.toStdString();
    // The database password must not appear in anything printed, on either stream.
    EXPECT_FALSE(o.out.contains(db.value(QStringLiteral("DB_PASSWORD"))));
    EXPECT_FALSE(o.err.contains(db.value(QStringLiteral("DB_PASSWORD"))));

    const QString archive = archivePath();
    ASSERT_TRUE(QFileInfo(archive).isFile()) << o.out.toStdString();
    // The plain dump must be gone once it has been archived.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup/backup.sql")));
    // unzip -tq tests every entry's integrity. run() reports a nonzero exit.
    run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    // -Z1 lists bare entry names, one per line, so exactly one entry named backup.sql is allowed.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}), QStringLiteral("backup.sql\n"));

    // Restored into a second database, the data is the same.
    runAdminSql(QStringLiteral("drop database if exists erp_restore; create database erp_restore;"));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive});
    unzip.waitForFinished(60000);
    const QByteArray dump = unzip.readAllStandardOutput();
    // The last non-blank line of the dump must be mysqldump's closing comment, which shows the
    // dump was not cut short.
    EXPECT_TRUE(dump.trimmed().split('\n').last().startsWith("-- Dump completed"));
    runAdminSql(QStringLiteral("use erp_restore;\n") + QString::fromUtf8(dump));
    // checksum table prints the qualified table name, a tab, then the value. Only the value after
    // the tab is compared, because the two database names differ.
    const QString original =
        runAdminSql(QStringLiteral("checksum table erp.clientes_e2e;")).section(u'\t', 1);
    const QString restored =
        runAdminSql(QStringLiteral("checksum table erp_restore.clientes_e2e;")).section(u'\t', 1);
    // Guards against both checksums being empty and so comparing equal.
    EXPECT_FALSE(original.trimmed().isEmpty());
    EXPECT_EQ(original, restored);

    // The comparison with curdate() yields 1 when the run stamped today's date, and the flag must
    // be back to 'N'.
    EXPECT_EQ(runAdminSql(QStringLiteral("select gerando_backup, data_backup = curdate() from "
                                         "erp.sistema_configuracao;")),
              QStringLiteral("N\t1\n"));
    // A successful run files no ticket.
    EXPECT_TRUE(stub.requests().isEmpty());
    // Polls up to 50 times 100 ms, five seconds in all, because the uploader runs on its own after
    // being started.
    for (int i = 0; i < 50 && !QFileInfo::exists(work + QStringLiteral("/uploader-ran")); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/uploader-ran")));
}

TEST_F(EndToEnd, FailedOrSmallDumpsAreTicketedAndNotArchived) {
    // One failing mysqldump per row: its script, the ticket titles it must produce in order, and
    // text the first new ticket must contain.
    struct Row {
        const char* name;
        QByteArray script;
        QStringList titles;
        QString inDescription;
    };
    const std::vector<Row> rows = {
        {"1023 bytes",
         "head -c 981 /dev/zero | tr '\\0' x\nprintf '\\n-- Dump completed on 2024-03-15 10:00:00\\n'\n",
         {QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO"), QStringLiteral("ERRO AO COMPACTAR BACKUP")},
         QStringLiteral("menor que o esperado")},
        {"exit status 2",
         "echo 'mysqldump: Got error: 1045' >&2\nexit 2\n",
         {QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO")},
         QStringLiteral("O mysqldump terminou com o código 2")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only requests after this count belong to the current row.
        const qsizetype before = stub.requests().size();
        const Outcome o = runTervalo(standIn(row.script));
        EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("Backup não realizado!"))) << o.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(archivePath()));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup/backup.sql")));
        // Titles are matched in order, which checks both the kind of ticket and how many were
        // filed.
        EXPECT_EQ(ticketTitles().mid(before), row.titles);
        const QList<RecordedRequest> requests = stub.requests();
        ASSERT_GT(requests.size(), before);
        // The first new request is the dump failure's ticket, checked for its reason, the API key
        // and the client code.
        const QString body = QString::fromUtf8(requests[before].body);
        EXPECT_TRUE(body.contains(row.inDescription)) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("\"apikey\":\"") + kApiKey));
        EXPECT_TRUE(body.contains(QStringLiteral("\"cliente\":\"1234\"")));
        // A failed run puts the flag back to 'N' and leaves the date unstamped.
        EXPECT_EQ(
            runAdminSql(QStringLiteral("select gerando_backup, data_backup from erp.sistema_configuracao;")),
            QStringLiteral("N\t2000-01-01\n"));
    }
}

TEST_F(EndToEnd, UnreachableDatabaseEndsWithStatusOneAndNoArchive) {
    // Port 1 points the server file at a port where no database is expected to listen, so
    // connecting fails.
    writeServerFile(QStringLiteral("1"));
    const Outcome o = runTervalo();
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_FALSE(o.err.trimmed().isEmpty());
    EXPECT_FALSE(o.err.contains(db.value(QStringLiteral("DB_PASSWORD"))));
    EXPECT_FALSE(QFileInfo::exists(archivePath()));
    // A connection failure ends the run without filing a ticket.
    EXPECT_TRUE(stub.requests().isEmpty());
}

TEST_F(EndToEnd, OptionFilesCannotBreakTheDumpAndNothingIsReadableByOthers) {
    // An administrator's option file that drops mysqldump's comments, the closing one included.
    const QString home = root.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    // skip-comments in a [mysqldump] group would drop the dump's closing "-- Dump completed" line.
    // The run must still succeed with HOME pointing here.
    writeBytes(home + QStringLiteral("/.my.cnf"), "[mysqldump]\nskip-comments\n");
    // An uploader that another user could have changed is not started.
    writeBytes(
        work + QStringLiteral("/Remetex.exe"), "#!/bin/sh\necho started > uploader-ran\n",
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::WriteGroup);
    ::umask(022);

    const Outcome o = runTervalo({}, {{QStringLiteral("HOME"), home}});
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // modeOf compares permission bits: the new backup folder is owner-only, and so is the archive.
    EXPECT_EQ(modeOf(folder + QStringLiteral("backup")), 0700);
    EXPECT_EQ(modeOf(archivePath()), 0600);
    EXPECT_TRUE(o.out.contains(
        QStringLiteral("Remetex.exe ignorado: o arquivo pode ser alterado por outros usuários")))
        << o.out.toStdString();
    // The uploader would run detached, so the test waits before checking that its mark is absent.
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/uploader-ran")));
}

TEST_F(EndToEnd, LinkPlantedAtTheDumpsPlaceIsNotFollowed) {
    const QString backup = folder + QStringLiteral("backup");
    ASSERT_TRUE(QDir().mkpath(backup));
    // Gives the folder a mode the program would not choose, so the check at the end shows that an
    // existing folder keeps its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(backup).constData(), 0755), 0);
    const QString target = root.path() + QStringLiteral("/elsewhere.sql");
    // A symlink at the dump's own path points outside the folder. Writing through it would create
    // `target`.
    ASSERT_TRUE(QFile::link(target, backup + QStringLiteral("/backup.sql")));

    const Outcome o = runTervalo();
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // Nothing was written through the link, and the link itself is gone from the dump's place.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo(backup + QStringLiteral("/backup.sql")).isSymLink());
    // An existing folder keeps its mode.
    EXPECT_EQ(modeOf(backup), 0755);
}

TEST_F(EndToEnd, StopSignalMidDumpCleansUpAndEndsWith128PlusTheSignal) {
    // A day's earlier archive, and a mysqldump that starts writing, then hangs.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("backup")));
    // An archive with today's name that an interrupted run must leave untouched.
    writeBytes(archivePath(), "earlier archive");
    const QString pidFile = root.path() + QStringLiteral("/mysqldump.pid");
    const QString bin = standIn("echo $$ > '" + pidFile.toUtf8() + "'\necho '-- parte'\nexec sleep 600\n");
    const QString tmp = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);

    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QFile::remove(pidFile);
        QProcess p;
        startTervalo(p, bin, {{QStringLiteral("TMPDIR"), tmp}});
        for (int i = 0; i < 200 && !QFileInfo::exists(pidFile); ++i) QThread::msleep(50);
        ASSERT_TRUE(QFileInfo::exists(pidFile));
        // While the dump runs the flag reads 'S'.
        EXPECT_EQ(runAdminSql(QStringLiteral("select gerando_backup from erp.sistema_configuracao;")),
                  QStringLiteral("S\n"));
        ::kill(static_cast<pid_t>(p.processId()), sig);
        const Outcome o = outcomeOf(p);
        // Each signal must end the program with 128 plus its number, for example 143 for SIGTERM
        // (15). A death by the signal itself would give -1 in outcomeOf.
        EXPECT_EQ(o.exitCode, 128 + sig) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("Backup interrompido pelo sinal %1").arg(sig)));
        // Cleanup puts the flag back to 'N' and leaves the date unstamped.
        EXPECT_EQ(flagAndDate(), QStringLiteral("N\t2000-01-01\n"));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup/backup.sql")));
        QFile earlier(archivePath());
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("earlier archive"));
        const pid_t dumpPid = QString::fromUtf8(readBytes(pidFile)).trimmed().toInt();
        // kill with signal 0 only probes. A nonzero result means the recorded PID no longer names
        // a live process, so the program stopped its child.
        EXPECT_TRUE(dumpPid > 0 && ::kill(dumpPid, 0) != 0) << "mysqldump left running";
        // The password never touched the disk (Qt keeps a runtime folder of its own there).
        QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("runtime-")); });
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }
}

TEST_F(EndToEnd, ASecondRunInTheSameFolderTouchesNothing) {
    // Another run holds the program folder.
    const int held = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Outcome o = runTervalo();
    ::close(held);
    const QString busy = QStringLiteral("Outro backup já está em andamento nesta pasta");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.out.contains(busy)) << o.out.toStdString();
    // The busy message goes to both streams.
    EXPECT_TRUE(o.err.contains(busy)) << o.err.toStdString();
    // A run refused at the lock creates nothing, not even the backup folder.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup")));
    EXPECT_EQ(flagAndDate(), QStringLiteral("N\t2000-01-01\n"));
    EXPECT_TRUE(stub.requests().isEmpty());
}

TEST_F(EndToEnd, ADumpThatCannotBeDeletedIsReportedAsTheCleanUpsFailure) {
    // The dump's place ends up holding a folder, which a file deletion cannot remove.
    const Outcome o =
        runTervalo(standIn("f=$(readlink /proc/$$/fd/1)\necho '-- Dump completed on 2024-03-15'\n"
                           "rm \"$f\"; mkdir \"$f\"; touch \"$f/x\"\n"));
    EXPECT_EQ(o.exitCode, 1);
    const QString dump = folder + QStringLiteral("backup/backup.sql");
    EXPECT_TRUE(o.out.contains(QStringLiteral("Erro ao exccluir arquivo: Não foi possível apagar ") + dump))
        << o.out.toStdString();
    // The deletion's progress line must be absent.
    EXPECT_FALSE(o.out.contains(QStringLiteral("Excluíndo arquivo")));
    // The dump error is filed first, then the general error that carries the deletion failure.
    EXPECT_EQ(ticketTitles(), QStringList({QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO"),
                                           QStringLiteral("ERRO AO GERAR BACKUP")}));
    // value(1) gives an empty request when there is no second one, and the check below then fails.
    const QString body = QString::fromUtf8(stub.requests().value(1).body);
    EXPECT_TRUE(body.contains(QStringLiteral("Erro ao gerar backup:Não foi possível apagar ")))
        << body.toStdString();
}

TEST_F(EndToEnd, ADumpThatStopsGrowingIsStoppedAndTicketed) {
    const QString pidFile = root.path() + QStringLiteral("/mysqldump.pid");
    // Writes its PID, prints one line, then sleeps, so the dump file stops growing after its first
    // line.
    const QString bin = standIn("echo $$ > '" + pidFile.toUtf8() + "'\necho '-- parte'\nexec sleep 600\n");
    // Tests give the limit in seconds.
    const Outcome o =
        runTervalo(bin, {{QStringLiteral("TERVALO_LIMITE_PARADO_SEGUNDOS"), QStringLiteral("2")}});
    EXPECT_EQ(o.exitCode, 1) << o.out.toStdString();
    const QString message = QStringLiteral("O mysqldump parou de responder há 1 minutos");
    EXPECT_TRUE(o.out.contains(QStringLiteral("Erro ao gerar backup mysql dump... Erro: ") + message))
        << o.out.toStdString();
    EXPECT_EQ(ticketTitles(), QStringList{QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO")});
    EXPECT_EQ(flagAndDate(), QStringLiteral("N\t2000-01-01\n"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup/backup.sql")));
    // The stalled mysqldump must have been stopped, probed the same way as in the signal test.
    const pid_t dumpPid = QString::fromUtf8(readBytes(pidFile)).trimmed().toInt();
    EXPECT_TRUE(dumpPid > 0 && ::kill(dumpPid, 0) != 0) << "mysqldump left running";
}

TEST_F(EndToEnd, TervaloPastaNamesTheProgramFolderOfAnExecutableLivingElsewhere) {
    // Installed as in /usr/bin: the executable's own folder holds nothing of the program's.
    const QString bin = root.path() + QStringLiteral("/usr-bin");
    QDir().mkpath(bin);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TERVALO_EXE), bin + QStringLiteral("/Tervalo")));
    // The folder's own copy is removed, so the executable in bin is the only one.
    QFile::remove(folder + QStringLiteral("Tervalo"));
    const QMap<QString, QString> pasta{{QStringLiteral("TERVALO_PASTA"), folder}};

    const Outcome o = runProgram(bin + QStringLiteral("/Tervalo"), {}, pasta);
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(QFileInfo(archivePath()).isFile());
    // The run writes nothing beside the executable; every file goes to the folder named by
    // TERVALO_PASTA.
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Tervalo")});
    EXPECT_EQ(runAdminSql(QStringLiteral("select data_backup = curdate() from erp.sistema_configuracao;")),
              QStringLiteral("1\n"));

    // tervalo-restore takes the same folder's connection from it: a restore into a new database.
    runAdminSql(
        QStringLiteral("drop database if exists erp_pasta;"
                       "grant all on `erp\\_pasta`.* to 'tervalo'@'127.0.0.1';"));
    // The restore gets no connection options, only the target database and the archive, so it
    // reads the connection from the folder named by TERVALO_PASTA.
    const Outcome r =
        runProgram(QStringLiteral(TERVALO_RESTORE),
                   {QStringLiteral("--database"), QStringLiteral("erp_pasta"), archivePath()}, pasta);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // All 2000 rows of the suite's table arrive in the new database.
    EXPECT_EQ(runAdminSql(QStringLiteral("select count(*) from erp_pasta.clientes_e2e;")),
              QStringLiteral("2000\n"));
    runAdminSql(QStringLiteral("drop database if exists erp_pasta;"));
}

TEST_F(EndToEnd, TervaloPastaThatIsNotAFolderStopsBothProgramsBeforeAnything) {
    const QString file = root.path() + QStringLiteral("/ERP.INI");
    // A regular file that has the look of a program folder's INI, so it is refused only for not
    // being a folder.
    writeBytes(file, "[SERVIDOR]\r\n");
    const QString missing = root.path() + QStringLiteral("/Sistema que não existe");
    struct Row {
        QString program;
        QString pasta;
        QString message;
    };
    // Both programs are checked against a missing path and against a regular file, each with its
    // exact one-line error prefixed by the program name.
    const std::vector<Row> rows = {
        {folder + QStringLiteral("Tervalo"), missing,
         QStringLiteral("Tervalo: TERVALO_PASTA: a pasta \"%1\" não existe.").arg(missing)},
        {folder + QStringLiteral("Tervalo"), file,
         QStringLiteral("Tervalo: TERVALO_PASTA: \"%1\" não é uma pasta.").arg(file)},
        {QStringLiteral(TERVALO_RESTORE), missing,
         QStringLiteral("tervalo-restore: TERVALO_PASTA: a pasta \"%1\" não existe.").arg(missing)},
        {QStringLiteral(TERVALO_RESTORE), file,
         QStringLiteral("tervalo-restore: TERVALO_PASTA: \"%1\" não é uma pasta.").arg(file)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        // The arguments would otherwise lead to a restore, so the empty stdout and the unchanged
        // state show the check comes first.
        const Outcome o = runProgram(
            row.program,
            {QStringLiteral("--database"), QStringLiteral("erp_x"), root.path() + QStringLiteral("/a.zip")},
            {{QStringLiteral("TERVALO_PASTA"), row.pasta}});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err.trimmed(), row.message);
        EXPECT_TRUE(o.out.isEmpty()) << o.out.toStdString();
        // A missing TERVALO_PASTA path is reported, not created.
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup")));
        EXPECT_EQ(flagAndDate(), QStringLiteral("N\t2000-01-01\n"));
    }
}

TEST_F(EndToEnd, VersionAndHelpPrintAndEndWithoutARun) {
    struct Row {
        QString program;
        QStringList args;
        QString startsWith;
    };
    const QString version = QStringLiteral(TERVALO_VERSION);
    const QString tervalo = folder + QStringLiteral("Tervalo");
    // Qt's platform options go ahead of --help on the Tervalo row.
    const QStringList qtArgs = {QStringLiteral("-platform"), QStringLiteral("offscreen")};
    const std::vector<Row> rows = {
        {tervalo, {QStringLiteral("--version")}, QStringLiteral("Tervalo ") + version + u'\n'},
        {tervalo, qtArgs + QStringList{QStringLiteral("--help")}, QStringLiteral("Uso: Tervalo ")},
        {QStringLiteral(TERVALO_RESTORE),
         {QStringLiteral("--version")},
         QStringLiteral("tervalo-restore ") + version + u'\n'},
        {QStringLiteral(TERVALO_RESTORE),
         {QStringLiteral("--help")},
         QStringLiteral("Uso: tervalo-restore ")},
        {QStringLiteral(TERVALO_SERVERCFG),
         {QStringLiteral("--version")},
         QStringLiteral("tervalo-servercfg ") + version + u'\n'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.program + u' ' + row.args.join(u' ')).toStdString());
        // In a folder with a complete configuration: a run would leave backup/ and stamp the date.
        const Outcome o = runProgram(row.program, row.args, {{QStringLiteral("TERVALO_PASTA"), folder}});
        EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_TRUE(o.out.startsWith(row.startsWith)) << o.out.toStdString();
        if (row.args.contains(QStringLiteral("--version"))) {
            // For --version the output is exactly the name, a space, the version and a newline.
            EXPECT_EQ(o.out, row.startsWith);
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup")));
        EXPECT_EQ(flagAndDate(), QStringLiteral("N\t2000-01-01\n"));
    }
}

TEST_F(EndToEnd, SigtermWhileATicketWaitsForASlowServiceEndsTheRunAtOnce) {
    const QString outbox = folder + QStringLiteral("backup/chamados/");
    struct Row {
        const char* name;
        // An empty script keeps the real mysqldump.
        QByteArray mysqldump;  // empty: the real one
        bool waitingBefore;    // a ticket from an earlier run waits in the outbox
    };
    const std::vector<Row> rows = {
        {"resending a waiting ticket", {}, true},
        {"sending the ticket of a failed dump", "exit 2\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without the backup folder, so the outbox holds only the seeded ticket,
        // if any.
        QDir(folder + QStringLiteral("backup")).removeRecursively();
        if (row.waitingBefore) {
            ASSERT_TRUE(QDir().mkpath(outbox));
            // Seeds one owner-only outbox file in the ticket layout: "zem" and a "dados" object.
            writeBytes(outbox + QStringLiteral("20240101-000000000-000000.json"),
                       "{\"zem\": \"N\", \"dados\": {\"cliente\": \"1234\", \"usuario\": \"TERVALO\", "
                       "\"versao\": \"1.0\", \"titulo\": \"ESPERANDO\", \"descricao\": \"x\", "
                       "\"modulo\": \"TERVALO\", \"urgencia\": \"0\", \"email\": \"\"}}\n",
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // The service takes the request and answers only after 120 s.
        stub.setScenario(QStringLiteral("slow"));
        const qsizetype before = stub.requests().size();
        QProcess p;
        startTervalo(p, row.mysqldump.isEmpty() ? QString() : standIn(row.mysqldump));
        // Polls up to 1200 times 50 ms, a minute in all, until the stub has taken the request. The
        // slow scenario keeps the request open without answering.
        for (int i = 0; i < 1200 && stub.requests().size() == before; ++i) QThread::msleep(50);
        ASSERT_GT(stub.requests().size(), before) << "no ticket reached the service";
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        // Long before the service would have answered.
        ASSERT_TRUE(p.waitForFinished(60000));
        stub.setScenario(QString());
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // 143 is 128 plus SIGTERM's 15.
        EXPECT_EQ(p.exitCode(), 143) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Backup interrompido pelo sinal 15"))) << out.toStdString();
        EXPECT_EQ(flagAndDate(), QStringLiteral("N\t2000-01-01\n"));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup/backup.sql")));
        // The ticket under way waits for the next run.
        EXPECT_EQ(QDir(outbox).entryList(QDir::Files).size(), 1);
    }
}

TEST_F(EndToEnd, HostileEntriesInTheOutboxNeitherDelayNorStopTheBackup) {
    const QString outbox = folder + QStringLiteral("backup/chamados/");
    ASSERT_TRUE(QDir().mkpath(outbox));
    const QString fifo = QStringLiteral("20240101-000000000-000000.json");
    const QString zero = QStringLiteral("20240101-000000000-000001.json");
    // A FIFO with no writer would block whoever opens it for reading.
    ASSERT_EQ(::mkfifo(QFile::encodeName(outbox + fifo).constData(), 0600), 0);
    // A symlink to /dev/zero reads as an endless stream of zero bytes.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), outbox + zero));

    const Outcome o = runTervalo();
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // Both entries are moved aside under ilegiveis, and each move is printed with its file name.
    EXPECT_TRUE(o.out.contains(QStringLiteral("Chamado pendente movido para ilegiveis: ") + fifo))
        << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Chamado pendente movido para ilegiveis: ") + zero));
    EXPECT_TRUE(QFileInfo(archivePath()).isFile());
    // Neither entry reached the service as a ticket.
    EXPECT_TRUE(stub.requests().isEmpty());
    // QDir::System lists special files such as the FIFO, so the comparison shows that nothing but
    // the ilegiveis folder is left.
    EXPECT_TRUE(QDir(outbox).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot) ==
                QStringList{QStringLiteral("ilegiveis")});
}

// Under an address-space limit that leaves no room for the compression's threads (their stacks),
// the archive is written all the same, on one thread, with one line saying so.
TEST_F(EndToEnd, AnAddressSpaceLimitLeavesTheCompressionToOneThread) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
#endif
    // About 16 MB of base64 text, 12,000,000 random bytes times 4/3, in 100-character lines,
    // followed by the closing line.
    const QString bin = standIn(
        "head -c 12000000 /dev/urandom | base64 -w 100\necho '-- Dump completed on 2024-03-15 10:00:00'\n");
    // Same display removal and PATH prefix as startProgram. The child here is prlimit, which
    // starts the copied program under the limit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    // Sixteen threads of 8 MiB of stack each cannot fit in 112 MiB beside the program itself.
    env.insert(QStringLiteral("TERVALO_THREADS"), QStringLiteral("16"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work);
    // --as takes bytes: 112 * 1024 * 1024 = 117,440,512, while 16 stacks of 8 MiB would need 128
    // MiB.
    p.start(QStringLiteral("prlimit"),
            {QStringLiteral("--as=%1").arg(112 * 1024 * 1024), folder + QStringLiteral("Tervalo")});
    const Outcome o = outcomeOf(p);
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // The printed line ends in the note about compressing on one thread.
    EXPECT_TRUE(o.out.contains(QStringLiteral("; compactando em uma só thread\n"))) << o.out.toStdString();
    ASSERT_TRUE(QFileInfo(archivePath()).isFile());
    run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archivePath()});
}

// A run killed (SIGKILL: nothing runs on the way out) while it compresses leaves its temporary
// archive, a partial copy of the database; the next run removes it and says so.
TEST_F(EndToEnd, TheTemporaryArchiveOfAKilledRunGoesWithTheNextRun) {
    // A dump large enough that one thread takes a while over it.
    const QString bin = standIn(
        "head -c 60000000 /dev/urandom | base64 -w 100\necho '-- Dump completed on 2024-03-15 10:00:00'\n");
    // Lists temporary archives by their *.zip.tmp-* pattern. QDir::Hidden includes names that
    // begin with a dot.
    const auto leftovers = [this] {
        return QDir(folder + QStringLiteral("backup"))
            .entryList({QStringLiteral("*.zip.tmp-*")}, QDir::Files | QDir::Hidden);
    };
    QProcess p;
    startTervalo(p, bin, {{QStringLiteral("TERVALO_THREADS"), QStringLiteral("1")}});
    // waitForFinished also notices a run that ended before the archive was seen.
    while (leftovers().isEmpty() && !p.waitForFinished(5)) {
    }
    const QStringList killed = leftovers();
    ASSERT_EQ(killed.size(), 1) << "the run ended before its archive was caught half-written";
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(60000);
    // The same single temporary archive is still there after the kill.
    ASSERT_EQ(leftovers(), killed);

    const Outcome o = runTervalo(bin);
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // The next run removes the leftover and prints its name.
    EXPECT_TRUE(
        o.out.contains(QStringLiteral("Removendo arquivo temporário de backup interrompido: ") + killed[0]))
        << o.out.toStdString();
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo(archivePath()).isFile());
}

// The archive carries its manifest as the zip comment, which unzip and Python's zipfile accept; a
// run whose dump fell to under half of the earlier archive's is reported and ticketed, and still
// succeeds.
TEST_F(EndToEnd, ADumpThatHalvedIsTicketedAndTheRunStillSucceeds) {
    // Ballast that today's run no longer finds: some 20 MB of rows.
    runAdminSql(QStringLiteral(
        "set max_recursive_iterations = 100000;"
        "create or replace table erp.lastro_e2e (id int primary key, texto varchar(1000));"
        "insert into erp.lastro_e2e with recursive n (i) as (select 1 union all select i + 1 from n "
        "where i < 20000) select i, repeat('x', 1000) from n;"));
    Outcome o = runTervalo();
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    const QString archive = archivePath();
    run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    // unzip -z prints the archive comment, which holds the manifest and names the ballast table.
    EXPECT_TRUE(run(QStringLiteral("unzip"), {QStringLiteral("-z"), archive})
                    .contains(QStringLiteral("\"lastro_e2e\"")));
    // Python's zipfile must accept the archive and find a comment that starts with '{'.
    run(QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                        "assert z.testzip() is None and z.comment.startswith(b'{')"),
         archive});
    // Yesterday's archive, then the ballast gone.
    const QString yesterday = folder + QStringLiteral("backup/PadariaSaoJoao_1234_") +
                              QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd")) +
                              QStringLiteral(".zip");
    // Renamed to yesterday's name, it becomes the earlier archive that today's run compares
    // against.
    ASSERT_TRUE(QFile::rename(archive, yesterday));
    runAdminSql(QStringLiteral("drop table erp.lastro_e2e;"));
    const qsizetype before = stub.requests().size();

    // Without the ballast the dump falls well under half of yesterday's archive. It is reported
    // and ticketed, yet the run exits 0.
    o = runTervalo();
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Backup de hoje tem "))) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("Tabelas vazias ou ausentes no backup de hoje: lastro_e2e")));
    EXPECT_TRUE(o.out.contains(QStringLiteral("Backup realizado com sucesso!")));
    EXPECT_TRUE(QFileInfo(archive).isFile());
    EXPECT_EQ(ticketTitles().mid(before), QStringList{QStringLiteral("BACKUP MENOR QUE O ANTERIOR")});
}

// The "dados" of each ticket that reached the service, oldest first.
QList<QJsonObject> ticketsOf(const TicketStub& stub) {
    QList<QJsonObject> tickets;
    for (const RecordedRequest& r : stub.requests())
        tickets << QJsonDocument::fromJson(r.body).object().value(QStringLiteral("dados")).toObject();
    return tickets;
}

// A drill that ran and failed files its ticket, with the reason, through the outbox; its exit status
// stays the drill's. Bad arguments file none.
TEST_F(EndToEnd, AFailedDrillFilesItsTicket) {
    // A first run makes a valid archive that the rows then damage.
    ASSERT_EQ(runTervalo().exitCode, 0);
    const QString archive = archivePath();
    const QByteArray good = readBytes(archive);
    // The CRC-32 of the one central header: the manifest no longer describes the entry.
    QByteArray badCrc = good;
    // PK\x01\x02 is the signature of a central directory header. The archive has one entry, so the
    // last match is its header.
    const qsizetype central = good.lastIndexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    // In a central directory header the CRC-32 starts 16 bytes after the signature. XOR with 0x5a
    // changes its first byte.
    badCrc[central + 16] = char(badCrc[central + 16] ^ 0x5a);
    struct Row {
        const char* name;
        QByteArray bytes;
        QString scenario;
        QString reason;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"CRC-32", badCrc, QStringLiteral("accepted"),
         QStringLiteral("O manifesto não confere com o arquivo"), false},
        {"cut in half, service out of reach", good.left(good.size() / 2), QStringLiteral("error503"),
         QString(), true},
    };
    const QMap<QString, QString> pasta{{QStringLiteral("TERVALO_PASTA"), folder}};
    const QString outbox = folder + QStringLiteral("backup/chamados");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(archive, row.bytes);
        stub.setScenario(row.scenario);
        const qsizetype before = stub.requests().size();
        const Outcome o = runProgram(QStringLiteral(TERVALO_RESTORE),
                                     {QStringLiteral("--drill"), QStringLiteral("--newest")}, pasta);
        // A drill that ran and failed exits 1, even when its ticket could not be delivered.
        EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
        const QList<QJsonObject> tickets = ticketsOf(stub).mid(before);
        ASSERT_EQ(tickets.size(), 1) << o.err.toStdString();
        const QJsonObject& t = tickets.first();
        EXPECT_EQ(t.value(QStringLiteral("titulo")).toString(),
                  QStringLiteral("ENSAIO DE RESTAURAÇÃO FALHOU"));
        EXPECT_EQ(t.value(QStringLiteral("cliente")).toString(), QStringLiteral("1234"));
        EXPECT_EQ(t.value(QStringLiteral("usuario")).toString(), QStringLiteral("TERVALO"));
        EXPECT_EQ(t.value(QStringLiteral("modulo")).toString(), QStringLiteral("TERVALO"));
        const QString descricao = t.value(QStringLiteral("descricao")).toString();
        EXPECT_TRUE(descricao.contains(QFileInfo(archive).fileName())) << descricao.toStdString();
        EXPECT_TRUE(descricao.contains(row.reason)) << descricao.toStdString();
        // Every line the drill gave as its failure is the reason.
        for (const QString& line : o.err.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(QStringLiteral("Chamado"))) continue;
            EXPECT_TRUE(descricao.contains(line.mid(QStringLiteral("tervalo-restore: ").size())))
                << line.toStdString();
        }
        // A ticket the service refused with 503 stays in the outbox for a later run.
        EXPECT_EQ(QDir(outbox).entryList(QDir::Files).size(), row.kept ? 1 : 0);
        // The drill is kept in the folder's state: --status reads it back as a failed drill.
        const Outcome status = runProgram(QStringLiteral(TERVALO_EXE),
                                          {QStringLiteral("--status"), QStringLiteral("--json")}, pasta);
        const QJsonObject drill = QJsonDocument::fromJson(status.out.toUtf8())
                                      .object()
                                      .value(QStringLiteral("last_drill"))
                                      .toObject();
        EXPECT_EQ(drill.value(QStringLiteral("verdict")).toString(), QStringLiteral("reprovado"))
            << status.out.toStdString();
        EXPECT_EQ(drill.value(QStringLiteral("archive")).toString(), QFileInfo(archive).fileName());
        EXPECT_FALSE(drill.value(QStringLiteral("reason")).toString().isEmpty());
    }

    // Bad arguments: no ticket.
    stub.setScenario(QStringLiteral("accepted"));
    writeBytes(archive, good);
    const qsizetype before = stub.requests().size();
    // --newest together with an explicit archive is a usage error. It exits 2 before any drill, so
    // no request is sent.
    EXPECT_EQ(runProgram(QStringLiteral(TERVALO_RESTORE),
                         {QStringLiteral("--drill"), QStringLiteral("--newest"), archive}, pasta)
                  .exitCode,
              2);
    EXPECT_EQ(stub.requests().size(), before);
}

// The failure unit's report: one ticket that says how the unit ended, the flag back to "N" under the
// folder's lock, or left alone while another run holds it; a bad unit name is refused.
TEST_F(EndToEnd, ReportUnitFailureTicketsTheEndingAndPutsTheFlagBack) {
    // A unit name with a space in it, which the ticket's description must quote exactly.
    const QString unit = QStringLiteral("tervalo@tmp-Pasta do sistema.service");
    struct Row {
        const char* name;
        QMap<QString, QString> monitor;
        bool locked;
        QString scenario;
        QString words;
        QString flag;
        int exitCode;
    };
    // Each row gives the unit's ending as MONITOR_* variables, whether the folder is locked, the
    // stub's answer, the words the description must hold, the flag afterwards and the exit status.
    const std::vector<Row> rows = {
        {"timeout",
         {{QStringLiteral("MONITOR_SERVICE_RESULT"), QStringLiteral("timeout")},
          {QStringLiteral("MONITOR_EXIT_CODE"), QStringLiteral("killed")},
          {QStringLiteral("MONITOR_EXIT_STATUS"), QStringLiteral("TERM")}},
         false,
         QStringLiteral("accepted"),
         QStringLiteral("excedeu o tempo limite"),
         QStringLiteral("N"),
         0},
        {"killed while another run holds the folder, service out of reach",
         {{QStringLiteral("MONITOR_SERVICE_RESULT"), QStringLiteral("signal")},
          {QStringLiteral("MONITOR_EXIT_CODE"), QStringLiteral("killed")},
          {QStringLiteral("MONITOR_EXIT_STATUS"), QStringLiteral("KILL")}},
         true,
         QStringLiteral("error503"),
         QStringLiteral("foi encerrado pelo sinal SIGKILL"),
         QStringLiteral("S"),
         0},
        {"refused by the service",
         {{QStringLiteral("MONITOR_SERVICE_RESULT"), QStringLiteral("oom-kill")}},
         false,
         QStringLiteral("codigo0"),
         QStringLiteral("foi encerrado por falta de memória"),
         QStringLiteral("N"),
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts with the flag at 'S', as an interrupted run would leave it.
        runAdminSql(QStringLiteral("update erp.sistema_configuracao set gerando_backup = 'S';"));
        stub.setScenario(row.scenario);
        const qsizetype before = stub.requests().size();
        // The folder is always opened, but locked only for the locked row. The lock lasts until
        // close, after the run.
        const int held = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (row.locked) {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        const Outcome o = runProgram(folder + QStringLiteral("Tervalo"),
                                     {QStringLiteral("--report-unit-failure"), unit}, row.monitor);
        ::close(held);
        EXPECT_EQ(o.exitCode, row.exitCode) << o.out.toStdString() << o.err.toStdString();
        // A successful report prints nothing on stderr. A refused ticket prints exactly one line
        // there.
        EXPECT_EQ(o.err.count(u'\n'), row.exitCode == 0 ? 0 : 1) << o.err.toStdString();
        // The flag goes back to 'N' only when the folder's lock could be taken; under another
        // run's lock it stays 'S'.
        EXPECT_EQ(flagAndDate().section(u'\t', 0, 0), row.flag);
        EXPECT_EQ(o.out.contains(QStringLiteral("Outro backup está em andamento")), row.locked)
            << o.out.toStdString();
        const QList<QJsonObject> tickets = ticketsOf(stub).mid(before);
        ASSERT_EQ(tickets.size(), 1);
        EXPECT_EQ(tickets.first().value(QStringLiteral("titulo")).toString(),
                  QStringLiteral("BACKUP INTERROMPIDO"));
        const QString descricao = tickets.first().value(QStringLiteral("descricao")).toString();
        // The description quotes the unit name, then ") " and the words for how it ended, such as
        // the timeout or SIGKILL.
        EXPECT_TRUE(descricao.contains(unit + QStringLiteral(") ") + row.words)) << descricao.toStdString();
        // The ended run is kept in the folder's state as a night without an archive.
        const Outcome status = runProgram(folder + QStringLiteral("Tervalo"),
                                          {QStringLiteral("--status"), QStringLiteral("--json")}, {});
        const QJsonObject last = QJsonDocument::fromJson(status.out.toUtf8())
                                     .object()
                                     .value(QStringLiteral("last_run"))
                                     .toObject();
        // Under the lock, the folder's state belongs to the other run, so last_run is checked only
        // in unlocked rows.
        if (!row.locked) {
            EXPECT_EQ(last.value(QStringLiteral("outcome")).toString(), QStringLiteral("não gravado"));
            EXPECT_TRUE(last.value(QStringLiteral("first_failure"))
                            .toString()
                            .startsWith(QStringLiteral("Backup interrompido: a unidade ")))
                << status.out.toStdString();
        }
    }
    // Only the 503 row's ticket stays in the outbox. The accepted one was delivered and the
    // refused one was not kept.
    EXPECT_EQ(QDir(folder + QStringLiteral("backup/chamados")).entryList(QDir::Files).size(), 1);

    const qsizetype before = stub.requests().size();
    const Outcome bad =
        runProgram(folder + QStringLiteral("Tervalo"),
                   {QStringLiteral("--report-unit-failure"), QStringLiteral("tervalo@x.service\nY")}, {});
    EXPECT_EQ(bad.exitCode, 2);
    // The refusal exits 2 and echoes the name with the newline shown as '?'. No request is sent.
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("Tervalo: --report-unit-failure: \"tervalo@x.service?Y\"")))
        << bad.err.toStdString();
    EXPECT_EQ(stub.requests().size(), before);
}

}  // namespace
