/*
 * Tests BackupRun::executarbackup on a RunScene: a temporary program folder with its backup
 * subfolder, plus query, ticket and window fakes that write into one RunRecord, a FakeDumper and a
 * FakeSystem. Tests compare the ordered events (log lines, "sql:" statements, progress marks,
 * "close") and the files left in backup/. They cover whole runs, leftover files, the smallest
 * dump, failed dumps, tickets and stamps that fail, when the uploader is started, stop signals at
 * each check, retention pruning and the archive's manifest. They also cover binary log
 * coordinates, the shrink alarm, and the nightly rereading of old archives under a budget measured
 * on the FakeSystem clock.
 */
#include "backup/backup_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "backup/archive_name.h"
#include "backup/archive_scrub.h"
#include "dump/archive_manifest.h"
#include "platform/program_folder.h"
#include "tests/backup/old_archives.h"
#include "tests/support/files.h"
#include "tests/support/run_fakes.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// The exact line logged for a dump below 1024 bytes, "\n\r" included, which tests look for as one
// line.
const QString kSmallDumpLine = QStringLiteral(
    "Seu computador não está adequado para gerar backup do sistema pois o arquivo está menor que o "
    "esperado.\n\rEntre em contato com o suporte.");

// A program folder with an empty backup/, the fakes and the loaded configuration; table rows
// each make their own.
class RunScene {
public:
    // The program folder's name has spaces, so every path the run builds passes through one. The
    // working folder is kept apart from it, because the uploader is looked for there only.
    RunScene() {
        EXPECT_TRUE(dir.isValid());
        folder = dir.path() + QStringLiteral("/Pasta do sistema/");
        QDir().mkpath(folder + QStringLiteral("backup"));
        QDir().mkpath(dir.path() + QStringLiteral("/cwd"));
        system.cwd = dir.path() + QStringLiteral("/cwd");
        // A complete dump of 4096 bytes, above the 1024-byte minimum.
        dumper.content = FakeDumper::completeDump(4096);
        settings = Configuration();
        settings._diretorio = folder;
        // Accents and spaces are dropped from the archive name, which is why destino() reads
        // PadariaSaoJoao_1234. The date in destino() is the FakeSystem date when a test sets none.
        settings.fantasia = QStringLiteral("Padaria São João");
        settings._clientecomunicado = 1234;
        // Answers that end up in the manifest's database and serverVersion fields.
        query.answers[QStringLiteral("SELECT DATABASE()")] = QStringLiteral("erp");
        query.answers[QStringLiteral("SELECT VERSION()")] = QStringLiteral("10.11.6-MariaDB-0+deb12u1-log");
    }

    // Runs the backup; returns the message of a failure that left the run, or an empty text.
    QString run() {
        FakeWindow window(record);
        BackupRun backup(window, query, tickets, dumper, system, tuning);
        QString failure;
        try {
            backup.executarbackup(settings);
        } catch (const Failure& f) {
            failure = f.message();
        }
        // Read after a failure too, so tests can tell whether an archive was written.
        wroteArchive = backup.archiveWritten();
        return failure;
    }

    QString origem() const { return folder + QStringLiteral("backup/backup.sql"); }
    QString destino() const { return folder + QStringLiteral("backup/PadariaSaoJoao_1234_20240315.zip"); }

    QTemporaryDir dir;
    QString folder;
    RunRecord record;
    FakeQuery query{record};
    FakeTickets tickets{record};
    FakeDumper dumper;
    FakeSystem system;
    Configuration settings;
    // Default tuning; the stall test sets stallSeconds on it.
    RunTuning tuning;
    bool wroteArchive = false;
};

// TEST_F tests get one RunScene as their fixture. Table-driven tests build a RunScene for each
// row.
class BackupRunTest : public ::testing::Test, public RunScene {};

TEST_F(BackupRunTest, CompleteRunLogsProgressesAndPumpsInOrder) {
    EXPECT_EQ(run(), QString());
    const QString o = origem(), d = destino();
    // "sql:S" comes before any file work and "sql:N" after the window closes, as the last event.
    // "sql:stamp" follows the dump's removal. The three blank lines and the success line come
    // after the count of old archives reread and the progress reset ("pos:0", "max:3").
    const QStringList expected = {
        QStringLiteral("disable"),
        QStringLiteral("sql:S"),
        QStringLiteral("log:Origem: ") + o,
        QStringLiteral("log:Destino: ") + d,
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("log:Verificando se existe o arquivo ") + folder +
            QStringLiteral("backup/backup.sql..."),
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("log:Verificando se existe destino: ") + d,
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("log:Executando backup dump mysql..."),
        QStringLiteral("pump"),
        QStringLiteral("log:Localizar arquivo aberto backup.sql..."),
        QStringLiteral("adv"),
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("log:Verificando tamanho do arquivo..."),
        QStringLiteral("log:Executar compactação com zip...."),
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("log:Excluíndo arquivo ") + folder + QStringLiteral("backup/backup.sql"),
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("sql:stamp"),
        QStringLiteral("log:Backups antigos relidos: 0"),
        QStringLiteral("pos:0"),
        QStringLiteral("max:3"),
        QStringLiteral("pump"),
        QStringLiteral("log:"),
        QStringLiteral("log:"),
        QStringLiteral("log:"),
        QStringLiteral("log:Backup realizado com sucesso!"),
        QStringLiteral("log:"),
        QStringLiteral("adv"),
        QStringLiteral("pump"),
        QStringLiteral("close"),
        QStringLiteral("sql:N"),
    };
    EXPECT_EQ(record.events, expected);
    // The dump file was found on the first pass, so there is one sleep.
    EXPECT_EQ(system.sleeps, 1);
    EXPECT_TRUE(tickets.tickets.isEmpty());
    EXPECT_TRUE(wroteArchive);
    EXPECT_TRUE(QFileInfo(d).isFile());
    EXPECT_FALSE(QFileInfo::exists(o));
}

TEST(BackupRun, LeftoversAndFolders) {
    struct Row {
        const char* name;
        std::function<void(RunScene&)> setup;
        // The first run-log line, and lines that must be among the others, for the row's scene.
        std::function<QStringList(const RunScene&)> expectedLines;
    };
    // Left in scope until the lambda returns, so the file is closed before the run starts.
    auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const auto origemLine = [](const RunScene& t) { return QStringLiteral("Origem: ") + t.origem(); };
    // The first expected line is checked as the run's first log line. Later lines only need to
    // appear somewhere in the log.
    const std::vector<Row> rows = {
        {"backup folder missing",
         [](RunScene& t) { QDir(t.folder + QStringLiteral("backup")).removeRecursively(); },
         [](const RunScene&) { return QStringList{QStringLiteral("Criando diretório backup")}; }},
        {"backup folder present", [](RunScene&) {},
         [&](const RunScene& t) { return QStringList{origemLine(t)}; }},
        {"leftover dump", [&](RunScene& t) { writeFile(t.origem(), "old"); },
         [&](const RunScene& t) {
             return QStringList{origemLine(t), QStringLiteral("Apagando backup anterior")};
         }},
        {"same-day archive", [&](RunScene& t) { writeFile(t.destino(), "earlier archive"); },
         [&](const RunScene& t) {
             return QStringList{origemLine(t), QStringLiteral("Apagando destino: ") + t.destino()};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunScene t;
        row.setup(t);
        EXPECT_EQ(t.run(), QString());
        const QStringList lines = t.record.lines();
        const QStringList expected = row.expectedLines(t);
        EXPECT_EQ(lines.value(0), expected.value(0));
        for (const QString& l : expected) EXPECT_TRUE(lines.contains(l)) << l.toStdString();
        EXPECT_TRUE(t.wroteArchive);
        QFile archive(t.destino());
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        // The local-file signature of a zip shows that the "earlier archive" bytes were replaced
        // by a new archive.
        EXPECT_TRUE(archive.read(4) ==
                    QByteArray("PK\x03\x04", 4));  // the new archive took the old one's place
        EXPECT_FALSE(QFileInfo::exists(t.origem()));
    }
}

// 1024 bytes is the smallest dump that is archived; one byte less is reported. The 1024 case uses
// its own scene, so the fixture's state stays untouched for the 1023 case.
TEST_F(BackupRunTest, DumpOf1024BytesIsArchivedAnd1023IsReported) {
    {
        RunScene t;
        t.dumper.content = FakeDumper::completeDump(1024);
        EXPECT_EQ(t.run(), QString());
        EXPECT_TRUE(t.wroteArchive);
        EXPECT_TRUE(t.tickets.tickets.isEmpty());
    }

    dumper.content = FakeDumper::completeDump(1023);
    EXPECT_EQ(run(), QString());
    EXPECT_FALSE(wroteArchive);
    EXPECT_FALSE(QFileInfo::exists(destino()));
    EXPECT_FALSE(QFileInfo::exists(origem()));
    // The size check aborts compression, so a second ticket reports that compression failed with
    // "Operation aborted".
    ASSERT_EQ(tickets.tickets.size(), 2);
    EXPECT_EQ(tickets.tickets[0].titulo, QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO"));
    EXPECT_EQ(tickets.tickets[0].descricao,
              QStringLiteral(
                  "Atenção! Tervalo automático da Padaria São João não gerou backup corretamente, pois o "
                  "arquivo está menor que o esperado."));
    EXPECT_EQ(tickets.tickets[1].titulo, QStringLiteral("ERRO AO COMPACTAR BACKUP"));
    EXPECT_EQ(tickets.tickets[1].descricao,
              QStringLiteral("Erro ao compactar backup da Padaria São JoãoErro: Operation aborted"));
    // Every ticket carries the client code and the same fixed fields.
    for (const Ticket& t : tickets.tickets) {
        EXPECT_EQ(t.cliente, 1234);
        EXPECT_EQ(t.zem, QStringLiteral("N"));
        EXPECT_EQ(t.usuario, QStringLiteral("TERVALO"));
        EXPECT_EQ(t.versao, QStringLiteral("1.0"));
        EXPECT_EQ(t.modulo, QStringLiteral("TERVALO"));
        EXPECT_EQ(t.urgencia, 0);
        EXPECT_EQ(t.email, QString());
    }
    const QStringList lines = record.lines();
    // Right after the small-dump line comes the compression error and then the deletion of the
    // dump, in that order.
    const qsizetype small = lines.indexOf(kSmallDumpLine);
    ASSERT_GE(small, 0);
    EXPECT_EQ(lines.value(small + 1), QStringLiteral("Erro ao compactar backup:Operation aborted"));
    EXPECT_EQ(lines.value(small + 2), QStringLiteral("Excluíndo arquivo ") + origem());
    // No archive, so no stamp and no success.
    EXPECT_EQ(query.statements, QStringList({BackupRun::kStatusS, BackupRun::kStatusN}));
    // Three blank lines, the failure line and a final blank line end the log.
    EXPECT_EQ(lines.mid(lines.size() - 5), QStringList({QString(), QString(), QString(),
                                                        QStringLiteral("Backup não realizado!"), QString()}));
    // "close" is second to last, just before "sql:N".
    EXPECT_EQ(record.events.value(record.events.size() - 2), QStringLiteral("close"));
}

TEST_F(BackupRunTest, TicketServiceFailingOnTheSmallDumpPathLeavesTheRun) {
    dumper.content = FakeDumper::completeDump(1023);
    // Both tickets are recorded and both sends fail. The first failure becomes the compression
    // error's text inside the second ticket, and the second failure leaves the run.
    tickets.failFrom = 1;
    EXPECT_EQ(run(), QStringLiteral("Erro ao gravar chamado: Could not connect to server"));
    EXPECT_EQ(tickets.tickets.size(), 2);
    EXPECT_EQ(
        tickets.tickets[1].descricao,
        QStringLiteral("Erro ao compactar backup da Padaria São JoãoErro: Erro ao gravar chamado: Could not "
                       "connect to server"));
    // The run stopped during the size check, so no later line was logged.
    EXPECT_EQ(record.lines().last(), QStringLiteral("Verificando tamanho do arquivo..."));
    EXPECT_EQ(record.events.last(), QStringLiteral("sql:N"));
    EXPECT_FALSE(record.events.contains(QStringLiteral("close")));
    EXPECT_TRUE(QFileInfo::exists(origem()));  // closed again, not deleted
}

TEST_F(BackupRunTest, StampRefusedLeavesTheRunBeforeTheUploaderAndTheClosingLines) {
    // An uploader sits in the working folder, so its absence below is due to the refused stamp.
    QFile(system.cwd + QStringLiteral("/Remetex.exe")).open(QIODevice::WriteOnly);
    query.refuse.insert(QStringLiteral("stamp"), QStringLiteral("UPDATE command denied"));
    EXPECT_EQ(run(), QStringLiteral("UPDATE command denied"));
    EXPECT_TRUE(system.started.isEmpty());
    EXPECT_FALSE(record.lines().contains(QStringLiteral("Backup realizado com sucesso!")));
    EXPECT_FALSE(record.events.contains(QStringLiteral("close")));
    EXPECT_EQ(record.events.last(), QStringLiteral("sql:N"));
}

// The S and N statements both fail. The run returns N's error, stops before the dumper is called,
// and creates no file.
TEST_F(BackupRunTest, DatabaseUnreachableReportsTheClosingStatementsFailure) {
    query.refuse.insert(QStringLiteral("S"), QStringLiteral("refused at S"));
    query.refuse.insert(QStringLiteral("N"), QStringLiteral("refused at N"));
    EXPECT_EQ(run(), QStringLiteral("refused at N"));
    EXPECT_EQ(record.events,
              QStringList({QStringLiteral("disable"), QStringLiteral("sql:S"), QStringLiteral("sql:N")}));
    EXPECT_EQ(dumper.calls, 0);
    EXPECT_TRUE(QDir(folder + QStringLiteral("backup")).isEmpty());
}

TEST(BackupRun, FailedDumpIsReportedAndNeverArchived) {
    struct Row {
        const char* name;
        SpawnResult result;
        QByteArray content;
        QString message;
    };
    // One row each for a dumper that did not start, a non-zero exit, a signal, and an exit of 0
    // whose content lacks the dump-completed line.
    const std::vector<Row> rows = {
        {"not started",
         {false, -1, 0, QStringLiteral("No such file or directory")},
         {},
         QStringLiteral("Não foi possível iniciar o mysqldump: No such file or directory")},
        {"non-zero status",
         {true, 2, 0, QString()},
         QByteArray(5000, 'x'),
         QStringLiteral("O mysqldump terminou com o código 2")},
        {"killed",
         {true, -1, 9, QString()},
         QByteArray(5000, 'x'),
         QStringLiteral("O mysqldump terminou com o sinal 9")},
        {"cut short",
         {true, 0, 0, QString()},
         QByteArray(5000, 'x'),
         QStringLiteral("O dump está incompleto")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunScene t;
        t.dumper.result = row.result;
        t.dumper.content = row.content;
        EXPECT_EQ(t.run(), QString());
        const QStringList lines = t.record.lines();
        EXPECT_TRUE(
            lines.contains(QStringLiteral("Erro ao gerar backup mysql dump... Erro: ") + row.message));
        ASSERT_EQ(t.tickets.tickets.size(), 1);
        EXPECT_EQ(t.tickets.tickets[0].titulo, QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO"));
        EXPECT_EQ(
            t.tickets.tickets[0].descricao,
            QStringLiteral("Atenção! Tervalo automático da Padaria São João não gerou backup corretamente, "
                           "verifique! Erro: ") +
                row.message);
        // A failed dump skips the wait for the file and the size check, so nothing sleeps.
        EXPECT_FALSE(lines.contains(QStringLiteral("Localizar arquivo aberto backup.sql...")));
        EXPECT_FALSE(lines.contains(QStringLiteral("Verificando tamanho do arquivo...")));
        EXPECT_EQ(t.system.sleeps, 0);
        EXPECT_FALSE(t.wroteArchive);
        EXPECT_FALSE(QFileInfo::exists(t.destino()));
        EXPECT_FALSE(QFileInfo::exists(t.origem()));  // what the dump left is cleaned up
        // The deletion is logged only when the dump left content. The "not started" row has none.
        EXPECT_EQ(lines.contains(QStringLiteral("Excluíndo arquivo ") + t.origem()), !row.content.isEmpty());
        EXPECT_EQ(t.query.statements, QStringList({BackupRun::kStatusS, BackupRun::kStatusN}));
        EXPECT_TRUE(lines.contains(QStringLiteral("Backup não realizado!")));
        EXPECT_TRUE(t.record.events.contains(QStringLiteral("close")));
    }
}

TEST(BackupRun, WaitForTheDumpFileIsBounded) {
    struct Row {
        int failedOpens;
        int passes;
    };
    // Each failed open costs one more pass and one sleep: 0 failed opens take 1 pass, 2 take 3.
    // The wait gives up after 12 passes, and the run still goes on to the size check.
    for (const Row row : {Row{0, 1}, Row{2, 3}, Row{1000, 12}}) {
        SCOPED_TRACE(row.failedOpens);
        RunScene t;
        t.system.failedOpens = row.failedOpens;
        EXPECT_EQ(t.run(), QString());
        EXPECT_EQ(t.record.lines().count(QStringLiteral("Localizar arquivo aberto backup.sql...")),
                  row.passes);
        EXPECT_EQ(t.system.sleeps, row.passes);
        EXPECT_TRUE(t.record.lines().contains(QStringLiteral("Verificando tamanho do arquivo...")));
    }
}

TEST_F(BackupRunTest, CompressionFailureIsTicketedWithTheCompanyNameRightBeforeErro) {
    QDir().mkpath(destino());  // a folder where the archive should go: the rename onto it fails
    EXPECT_EQ(run(), QString());
    ASSERT_EQ(tickets.tickets.size(), 1);
    EXPECT_EQ(tickets.tickets[0].titulo, QStringLiteral("ERRO AO COMPACTAR BACKUP"));
    EXPECT_TRUE(tickets.tickets[0].descricao.startsWith(
        QStringLiteral("Erro ao compactar backup da Padaria São JoãoErro: ")));
    // The text after the fixed prefix must be the same as in the log line, so the log and the
    // ticket report one error.
    const QString message = tickets.tickets[0].descricao.mid(
        QStringLiteral("Erro ao compactar backup da Padaria São JoãoErro: ").size());
    EXPECT_TRUE(record.lines().contains(QStringLiteral("Erro ao compactar backup:") + message));
    EXPECT_FALSE(wroteArchive);
    EXPECT_FALSE(QFileInfo::exists(origem()));
    // No archive means no stamp.
    EXPECT_FALSE(query.statements.contains(BackupRun::kStamp));
}

TEST_F(BackupRunTest, UploaderIsLookedForInTheWorkingDirectoryOnly) {
    // A file in the program folder is not the one looked for, so nothing starts.
    QFile(folder + QStringLiteral("Remetex.exe")).open(QIODevice::WriteOnly);
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(system.started.isEmpty());

    QFile(system.cwd + QStringLiteral("/Remetex.exe")).open(QIODevice::WriteOnly);
    // The first run left today's archive, so the second run logs one extra line, the deletion of
    // the existing archive, and starting the uploader adds none.
    const qsizetype linesBefore = record.lines().size();
    // Cleared so the line count below covers only the second run.
    record = {};
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(system.started, QStringList({system.cwd + QStringLiteral("/Remetex.exe")}));
    EXPECT_EQ(record.lines().size(), linesBefore + 1);  // only "Apagando destino": starting it logs nothing
}

TEST_F(BackupRunTest, EarlierArchiveOfTheDaySurvivesARunThatWritesNone) {
    {
        QFile earlier(destino());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier archive");
    }
    // A dump with exit 2. The run logs that it deletes the day's archive, yet the earlier bytes
    // remain because no new archive was written.
    dumper.result = {true, 2, 0, QString()};
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(record.lines().contains(QStringLiteral("Apagando destino: ") + destino()));
    QFile earlier(destino());
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier archive"));
}

TEST_F(BackupRunTest, UploaderThatAnotherUserCouldHaveChangedIsNotStarted) {
    QFile(system.cwd + QStringLiteral("/Remetex.exe")).open(QIODevice::WriteOnly);
    system.uploaderRefusal = QStringLiteral("o arquivo pode ser alterado por outros usuários");
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(system.started.isEmpty());
    const QStringList lines = record.lines();
    // Counting back from the success line: the refusal comes five lines before it and the count
    // line four, with the three blank lines between the count line and success.
    const qsizetype success = lines.indexOf(QStringLiteral("Backup realizado com sucesso!"));
    EXPECT_EQ(lines.value(success - 5),
              QStringLiteral("Remetex.exe ignorado: o arquivo pode ser alterado por outros usuários"));
    EXPECT_EQ(lines.value(success - 4), QStringLiteral("Backups antigos relidos: 0"));
}

TEST_F(BackupRunTest, StopSignalEndsTheRunWithTheFlagBackAndNoDumpLeft) {
    // At the first check the dump has not started; at the fifth it is written and not yet archived.
    for (const int at : {1, 5}) {
        SCOPED_TRACE(at);
        RunScene t;
        {
            QFile earlier(t.destino());
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier archive");
        }
        t.system.stopAtCheck = at;
        FakeWindow window(t.record);
        BackupRun backup(window, t.query, t.tickets, t.dumper, t.system);
        try {
            backup.executarbackup(t.settings);
            ADD_FAILURE() << "the run went on";
        } catch (const Interrupted& stop) {
            EXPECT_EQ(stop.signal, 15);
        }
        // No stamp in either case: only the opening and closing statements ran.
        EXPECT_EQ(t.query.statements, QStringList({BackupRun::kStatusS, BackupRun::kStatusN}));
        EXPECT_FALSE(QFileInfo::exists(t.origem()));
        QFile earlier(t.destino());
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("earlier archive"));
        EXPECT_FALSE(backup.archiveWritten());
        EXPECT_FALSE(t.record.events.contains(QStringLiteral("close")));
    }
}

// A stop seen at any check of the run: the run leaves there with the flag back to "N", no dump and no
// temporary file left, the day's earlier archive intact or replaced by a whole new one, and the
// uploader started only when the stop came after it.
TEST(BackupRun, AStopAtEveryStepEndsTheRunCleanly) {
    const auto prepare = [](RunScene& t) {
        QFile earlier(t.destino());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier archive");
        QFile(t.system.cwd + QStringLiteral("/Remetex.exe")).open(QIODevice::WriteOnly);
    };
    // A run without a stop first counts the checks, and then one run is stopped at each of them in
    // turn.
    int checks = 0;
    {
        RunScene t;
        prepare(t);
        EXPECT_EQ(t.run(), QString());
        checks = t.system.checks;
        ASSERT_GT(checks, 5);
    }
    for (int at = 1; at <= checks; ++at) {
        SCOPED_TRACE(at);
        RunScene t;
        prepare(t);
        t.system.stopAtCheck = at;
        FakeWindow window(t.record);
        BackupRun backup(window, t.query, t.tickets, t.dumper, t.system);
        EXPECT_THROW(backup.executarbackup(t.settings), Interrupted);
        EXPECT_EQ(t.query.statements.last(), BackupRun::kStatusN);
        // Hidden entries are included, so any dump or temporary archive left behind would make
        // this list longer than one name.
        EXPECT_EQ(QDir(t.folder + QStringLiteral("backup"))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(t.destino()).fileName()});
        QFile archive(t.destino());
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        const QByteArray start = archive.read(15);
        // 15 bytes is the length of "earlier archive"; otherwise the file must be a whole new zip.
        EXPECT_TRUE(start == "earlier archive" || start.startsWith("PK\x03\x04")) << start.toStdString();
        EXPECT_FALSE(t.record.events.contains(QStringLiteral("close")));
        // The uploader may have started only at a check before the stop.
        EXPECT_TRUE(t.system.started.isEmpty() || t.system.startedAtCheck < at);
    }
}

TEST(BackupRun, AStopBetweenChecksIsSeenBeforeTheNextStep) {
    struct Row {
        const char* name;
        std::function<void(RunScene&)> setup;
    };
    const std::vector<Row> rows = {
        // The signal comes while the date is stamped: the uploader must not start.
        {"during the stamp",
         [](RunScene& t) {
             // The stop is only raised while the stamp statement runs, so it is seen at the next
             // check, before the uploader is reached.
             t.query.onStatement = [&t](const QString& name) {
                 if (name == QStringLiteral("stamp")) t.system.stopPending = true;
             };
         }},
        // The signal ends the ticket of a failed dump while it is being sent.
        {"during a ticket",
         [](RunScene& t) {
             // A failed dump sends one ticket, and the stop comes during that send.
             t.dumper.result = {true, 2, 0, QString()};
             t.tickets.stopAt = 1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunScene t;
        QFile(t.system.cwd + QStringLiteral("/Remetex.exe")).open(QIODevice::WriteOnly);
        row.setup(t);
        FakeWindow window(t.record);
        BackupRun backup(window, t.query, t.tickets, t.dumper, t.system);
        EXPECT_THROW(backup.executarbackup(t.settings), Interrupted);
        EXPECT_TRUE(t.system.started.isEmpty());
        EXPECT_EQ(t.query.statements.last(), BackupRun::kStatusN);
        EXPECT_FALSE(QFileInfo::exists(t.origem()));
        EXPECT_FALSE(t.record.events.contains(QStringLiteral("close")));
    }
}

TEST_F(BackupRunTest, DumpThatCannotBeDeletedIsTheCleanUpsFailure) {
    // A folder at the dump's place: the dump is incomplete, and deleting it fails.
    dumper.write = false;
    ASSERT_TRUE(QDir().mkpath(origem() + QStringLiteral("/dentro")));
    EXPECT_EQ(run(), QString());
    const QString reason = QStringLiteral("Não foi possível apagar ") + origem();
    const QStringList lines = record.lines();
    const qsizetype at =
        lines.indexOf(QStringLiteral("Erro ao gerar backup mysql dump... Erro: O dump está incompleto"));
    ASSERT_GE(at, 0);
    // The clean-up failure is logged right after the dump error, and no deletion line is written.
    EXPECT_TRUE(lines.value(at + 1).startsWith(QStringLiteral("Erro ao exccluir arquivo: ") + reason))
        << lines.value(at + 1).toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("Excluíndo arquivo ") + origem()));
    ASSERT_EQ(tickets.tickets.size(), 2);
    // The clean-up failure raises a second ticket of its own, after the failed-dump ticket.
    EXPECT_EQ(tickets.tickets[1].titulo, QStringLiteral("ERRO AO GERAR BACKUP"));
    EXPECT_TRUE(tickets.tickets[1].descricao.startsWith(QStringLiteral("Erro ao gerar backup:") + reason));
}

// A run killed while compressing leaves its temporary archive (a partial copy of the database):
// the next run removes it before the dump, and nothing else of that shape.
TEST_F(BackupRunTest, TemporaryArchivesOfAKilledRunGoFirst) {
    // Any company, code and date followed by ".zip.tmp-" and six letters or digits is removed,
    // another company's included.
    const QStringList leftovers = {QStringLiteral("OutraEmpresa_-7_20231231.zip.tmp-Zz09aB"),
                                   QStringLiteral("PadariaSaoJoao_1234_20240314.zip.tmp-Ab12Cd")};
    // Kept: a five-character suffix, text after the suffix, a name without the code and date, and
    // a finished archive.
    const QStringList others = {QStringLiteral("PadariaSaoJoao_1234_20240314.zip.tmp-Ab12C"),
                                QStringLiteral("PadariaSaoJoao_1234_20240314.zip.tmp-Ab12Cd.zip"),
                                QStringLiteral("notas.zip.tmp-Ab12Cd"),
                                QStringLiteral("PadariaSaoJoao_1234_20240314.zip")};
    for (const QString& name : leftovers + others) {
        QFile file(folder + QStringLiteral("backup/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK partial");
    }

    EXPECT_EQ(run(), QString());
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("backup/") + name)) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("backup/") + name)) << name.toStdString();
    const qsizetype first = record.events.indexOf(
        QStringLiteral("log:Removendo arquivo temporário de backup interrompido: ") + leftovers[0]);
    const qsizetype second = record.events.indexOf(
        QStringLiteral("log:Removendo arquivo temporário de backup interrompido: ") + leftovers[1]);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    // Both removals happen before the dump starts.
    EXPECT_LT(std::max(first, second),
              record.events.indexOf(QStringLiteral("log:Executando backup dump mysql...")));
    EXPECT_TRUE(wroteArchive);
}

// The run's clock a year ahead (a dead CMOS battery): twelve daily archives are all "old", yet
// the newest MANTER_DIAS of them stay.
TEST_F(BackupRunTest, AClockAYearAheadLeavesTheNewestDays) {
    // The clock reads a year after the archives. Days 4 to 15 make 12 archives, and with
    // manterDias 5 only indices 7 to 11 (days 11 to 15), the newest five, remain.
    settings.manterDias = 5;
    system.date = QDate(2025, 3, 15);
    QStringList names;
    for (int day = 4; day <= 15; ++day)
        names.append(QStringLiteral("PadariaSaoJoao_1234_202403%1.zip").arg(day, 2, 10, QLatin1Char('0')));
    for (const QString& name : names)
        QFile(folder + QStringLiteral("backup/") + name).open(QIODevice::WriteOnly);

    EXPECT_EQ(run(), QString());
    for (qsizetype i = 0; i < names.size(); ++i)
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("backup/") + names[i]), i >= 7)
            << names[i].toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("backup/PadariaSaoJoao_1234_20250315.zip")));
}

TEST(BackupRun, AStallLimitFromTheStartReplacesTheConfiguredOne) {
    const struct {
        std::optional<int> override;
        int expected;
    } rows[] = {{std::nullopt, 90}, {2, 2}, {0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected);
        RunScene t;
        t.settings.limiteParadoSegundos = 90;
        t.tuning.stallSeconds = r.override;
        EXPECT_EQ(t.run(), QString());
        EXPECT_EQ(t.dumper.lastOptions.stallSeconds, r.expected);
        EXPECT_TRUE(t.wroteArchive);
    }
}

TEST_F(BackupRunTest, SettingsReachTheDumpAndOldArchivesGoAfterTheStamp) {
    settings.transacaoUnica = true;
    settings.limiteParadoSegundos = 90;
    // The January archive is removed, and the March one stays as the newest earlier archive.
    settings.manterDias = 1;  // the newest earlier archive stays whatever its date
    const QString old = folder + QStringLiteral("backup/PadariaSaoJoao_1234_20240101.zip");
    const QString recent = folder + QStringLiteral("backup/PadariaSaoJoao_1234_20240301.zip");
    for (const QString& path : {old, recent}) QFile(path).open(QIODevice::WriteOnly);

    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(dumper.lastOptions.singleTransaction);
    EXPECT_EQ(dumper.lastOptions.stallSeconds, 90);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(destino()));
    const qsizetype stamp = record.events.indexOf(QStringLiteral("sql:stamp"));
    const qsizetype removed = record.events.indexOf(
        QStringLiteral("log:Removendo backup antigo: PadariaSaoJoao_1234_20240101.zip"));
    // Old archives are removed only after the stamp.
    EXPECT_GT(removed, stamp);

    // A run that wrote no archive deletes nothing.
    QFile(old).open(QIODevice::WriteOnly);
    dumper.result = {true, 2, 0, QString()};
    record = {};
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(QFileInfo::exists(old));

    // The monthly rule alone prunes too: this month's newest is the new archive.
    settings.manterDias = 0;
    // With only one month kept, the new archive is this month's newest, so both earlier ones go,
    // January's too.
    settings.manterMeses = 1;
    dumper.result = {true, 0, 0, QString()};
    EXPECT_EQ(run(), QString());
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(destino()));
}

TEST_F(BackupRunTest, NewBackupFolderIsPrivate) {
    QDir(folder + QStringLiteral("backup")).removeRecursively();
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("backup")).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                   QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
}

// A complete dump of the tables and their row counts, padded past the smallest dump; with
// coordinates, the lines --master-data=2 writes at its top and the GTID at its end.
QByteArray sqlDump(const QList<QPair<QString, int>>& tables, int padding, bool coordinates = false) {
    QByteArray text("-- MariaDB dump 10.19\n");
    if (coordinates) text += "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995;\n";
    for (const auto& [table, rows] : tables) {
        text += "CREATE TABLE `" + table.toUtf8() + "` (`id` int);\n";
        // A table with no rows gets its CREATE but no INSERT, which the shrink test reads as
        // emptied.
        if (rows == 0) continue;
        text += "INSERT INTO `" + table.toUtf8() + "` VALUES ";
        // Values run from 0 to rows−1. For example, rows 3 gives "(0),(1),(2)".
        for (int i = 0; i < rows; ++i) text += (i > 0 ? ",(" : "(") + QByteArray::number(i) + ")";
        text += ";\n";
    }
    text += "-- " + QByteArray(padding, 'x') + "\n";
    if (coordinates) text += "-- SET GLOBAL gtid_slave_pos='0-1-13';\n";
    // The completion line is what marks the dump as whole; a dump without it is reported as
    // incomplete.
    return text + "\n-- Dump completed on 2024-03-15 10:00:00\n";
}

TEST_F(BackupRunTest, ArchiveCarriesTheManifestOfItsDump) {
    settings.transacaoUnica = true;
    dumper.content = sqlDump({{QStringLiteral("clientes"), 3}, {QStringLiteral("notas"), 250}}, 2000);

    EXPECT_EQ(run(), QString());

    const std::optional<ArchiveManifest> manifest = parseManifest(ArchiveReader(destino()).comment());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->programVersion, programVersion());
    EXPECT_EQ(manifest->database, QStringLiteral("erp"));
    EXPECT_EQ(manifest->serverVersion, QStringLiteral("10.11.6-MariaDB-0+deb12u1-log"));
    EXPECT_EQ(manifest->dumpClientVersion, QStringLiteral("MariaDB dump 10.19"));
    EXPECT_EQ(manifest->dumpSize, std::uint64_t(dumper.content.size()));
    // The CRC covers the whole dump as the dumper wrote it.
    EXPECT_EQ(manifest->dumpCrc32,
              std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(dumper.content.constData()),
                                  uInt(dumper.content.size()))));
    EXPECT_TRUE(manifest->consistentSnapshot);
    ASSERT_EQ(manifest->tables.size(), 2u);
    EXPECT_EQ(manifest->tables[0].table, QStringLiteral("clientes"));
    EXPECT_EQ(manifest->tables[0].rows, 3u);
    EXPECT_EQ(manifest->tables[1].rows, 250u);
    // 3 + 250 rows.
    EXPECT_EQ(manifest->totalRows, 253u);
    // pontoNoTempo is off here, so no coordinates are recorded.
    EXPECT_FALSE(manifest->binlog.has_value());
    EXPECT_TRUE(manifestLocalTime(manifest->started).isValid());
    EXPECT_LE(manifestLocalTime(manifest->started), manifestLocalTime(manifest->ended));
    // Without the key, the server is not asked about its logs.
    EXPECT_FALSE(query.queries.contains(QStringLiteral("SELECT @@log_bin")));
}

TEST_F(BackupRunTest, PointInTimeRecordsCoordinatesOrSaysWhyNot) {
    const QString unavailable = QStringLiteral("log:Ponto no tempo indisponível: ");
    const QString snapshot = QStringLiteral("Binlog_snapshot_file");
    const QString noRights = unavailable + QStringLiteral(
                                               "o usuário do banco não tem os direitos RELOAD e REPLICATION "
                                               "CLIENT, com que o mysqldump lê as coordenadas dos logs "
                                               "binários neste servidor");
    struct Row {
        const char* label;
        QString logBin;
        bool refused;
        QString snapshot;  // the snapshot status's answer; empty: the server has none
        QString rights;    // the rights query's answer
        bool coordinatesInDump;
        bool masterData;
        QString line;  // the one line saying why; empty: none
    };
    // The dump takes coordinates (masterData) only when log_bin is 1 and the server either answers
    // the snapshot query or grants the rights. Each reason it does not gets one line.
    const Row rows[] = {
        {"logs on", QStringLiteral("1"), false, snapshot, QString(), true, true, QString()},
        {"logs off", QStringLiteral("0"), false, snapshot, QString(), true, false,
         unavailable + QStringLiteral("o servidor não grava logs binários (log_bin desligado)")},
        {"no coordinates in the dump", QStringLiteral("1"), false, snapshot, QString(), false, true,
         unavailable + QStringLiteral("o dump não trouxe as coordenadas dos logs binários")},
        {"variable unreadable", QString(), true, snapshot, QString(), true, false,
         unavailable + QStringLiteral("sem acesso")},
        {"no snapshot, rights held", QStringLiteral("1"), false, QString(), QStringLiteral("1"), true, true,
         QString()},
        {"no snapshot, rights lacking", QStringLiteral("1"), false, QString(), QString(), true, false,
         noRights},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunScene scene;
        scene.settings.pontoNoTempo = true;
        scene.query.answers[QStringLiteral("SELECT @@log_bin")] = row.logBin;
        if (row.refused)
            scene.query.refuse[QStringLiteral("SELECT @@log_bin")] = QStringLiteral("sem acesso");
        scene.query.answers[BackupRun::kSnapshotCoordinates] = row.snapshot;
        scene.query.answers[BackupRun::kCoordinateRights] = row.rights;
        // Split at "|" into the server id 7, the GTID domain 3 and the MIXED format. The time
        // becomes snapshotUtc in ISO form ending in Z.
        scene.query.answers[BackupRun::kLogOrigin] = QStringLiteral("7|3|MIXED|2026-12-13 11:58:37.250");
        scene.dumper.content = sqlDump({{QStringLiteral("clientes"), 2}}, 2000, row.coordinatesInDump);

        EXPECT_EQ(scene.run(), QString());

        EXPECT_TRUE(scene.wroteArchive);
        EXPECT_EQ(scene.dumper.lastOptions.masterData, row.masterData);
        // The single transaction comes with the coordinates in every row.
        EXPECT_EQ(scene.dumper.lastOptions.singleTransaction, row.masterData);
        const qsizetype lines = scene.record.events.filter(unavailable).size();
        EXPECT_EQ(lines, row.line.isEmpty() ? 0 : 1);
        if (!row.line.isEmpty()) {
            EXPECT_TRUE(scene.record.events.contains(row.line));
        }
        EXPECT_TRUE(scene.tickets.tickets.isEmpty());
        // A format other than ROW is said once, whenever the dump takes coordinates.
        EXPECT_EQ(scene.record.events
                      .filter(QStringLiteral("no formato MIXED; mudanças feitas com outro banco "
                                             "padrão"))
                      .size(),
                  row.masterData ? 1 : 0);
        const std::optional<ArchiveManifest> manifest =
            parseManifest(ArchiveReader(scene.destino()).comment());
        ASSERT_TRUE(manifest.has_value());
        // Coordinates are recorded only when they were asked for and the dump actually contains
        // them.
        const bool recorded = row.masterData && row.coordinatesInDump;
        ASSERT_EQ(manifest->binlog.has_value(), recorded);
        if (recorded) {
            EXPECT_EQ(manifest->binlog->file, QStringLiteral("binlog.000002"));
            EXPECT_EQ(manifest->binlog->position, 995u);
            EXPECT_EQ(manifest->binlog->gtid, QStringLiteral("0-1-13"));
            EXPECT_EQ(manifest->binlog->serverId, 7u);
            EXPECT_EQ(manifest->binlog->gtidDomain, 3u);
            EXPECT_EQ(manifest->binlog->snapshotUtc, QStringLiteral("2026-12-13T11:58:37.250Z"));
        }
    }
}

// The routines and events go into the dump when the user's grants allow; otherwise one line says
// why and the run goes on with the tables.
TEST_F(BackupRunTest, RoutinesAndEventsAreDumpedOrOneLineSaysWhyNot) {
    const QString heading = QStringLiteral("log:Procedimentos e eventos fora do backup: ");
    struct Row {
        const char* label;
        QString missing;  // the rights query's answer
        QString refusal;  // the rights query fails with it; empty: it answers
        QString line;     // empty: no line
    };
    // One lacking right is named with the singular form of the sentence and two with the plural. A
    // failed rights query logs its refusal text alone.
    const Row rows[] = {
        {"rights held", QString(), QString(), QString()},
        {"one right lacking", QStringLiteral("EVENT no banco `erp`"), QString(),
         heading + QStringLiteral("o usuário backup@% não tem o direito EVENT no banco `erp`.")},
        {"both lacking", QStringLiteral("SELECT em mysql.proc e EVENT no banco `erp`"), QString(),
         heading + QStringLiteral("o usuário backup@% não tem os direitos SELECT em mysql.proc e EVENT no "
                                  "banco `erp`.")},
        {"grants unreadable", QString(), QStringLiteral("sem acesso"),
         heading + QStringLiteral("sem acesso")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunScene scene;
        scene.query.answers[kProgramObjectRights] = row.missing;
        scene.query.answers[QStringLiteral("SELECT CURRENT_USER()")] = QStringLiteral("backup@%");
        if (!row.refusal.isEmpty()) scene.query.refuse[kProgramObjectRights] = row.refusal;

        EXPECT_EQ(scene.run(), QString());

        EXPECT_TRUE(scene.wroteArchive);
        // Routines and events are dumped exactly when no line explains why not.
        EXPECT_EQ(scene.dumper.lastOptions.programObjects, row.line.isEmpty());
        const QStringList lines = scene.record.events.filter(heading);
        EXPECT_EQ(lines, row.line.isEmpty() ? QStringList() : QStringList{row.line});
        EXPECT_TRUE(scene.tickets.tickets.isEmpty());
    }
}

TEST_F(BackupRunTest, ShrunkDumpIsLoggedAndTicketedOnceAndTheRunStillSucceeds) {
    const QString sizeLine = QStringLiteral("log:Backup de hoje tem 40% do tamanho do anterior");
    const QString tablesLine =
        QStringLiteral("log:Tabelas vazias ou ausentes no backup de hoje: itens, notas");
    struct Row {
        const char* label;
        int limit;
        int ticketFailFrom;
        QStringList lines;
        int tickets;
    };
    // The ticket is raised for the emptied tables alone, even when the size stays within the
    // limit. A limit of 0 turns off the size line, the tables line and the ticket.
    const Row rows[] = {
        {"alarm", 50, 0, {sizeLine, tablesLine}, 1},
        {"ticket service down", 50, 1, {sizeLine, tablesLine}, 1},
        {"size within the limit", 30, 0, {tablesLine}, 1},
        {"off", 0, 0, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunScene scene;
        scene.settings.alertaReducaoPercentual = row.limit;
        // Yesterday: three tables with rows.
        scene.system.date = QDate(2024, 3, 14);
        scene.dumper.content = sqlDump(
            {{QStringLiteral("clientes"), 5}, {QStringLiteral("itens"), 4}, {QStringLiteral("notas"), 3}},
            10000);
        const qsizetype before = scene.dumper.content.size();
        ASSERT_EQ(scene.run(), QString());
        // Today: "notas" emptied, "itens" gone, 40% of the size.
        scene.system.date = QDate(2024, 3, 15);
        scene.record = {};
        // Set after yesterday's run, so only today's ticket send fails. The ticket is still
        // counted, and the run still ends in success.
        scene.tickets.failFrom = row.ticketFailFrom;
        // Built once with no padding to learn its size, then again padded to ceil(40% of
        // yesterday). For example, with yesterday at 10200 bytes the target is (408000 + 99) / 100
        // = 4080 bytes.
        QByteArray today = sqlDump({{QStringLiteral("clientes"), 5}, {QStringLiteral("notas"), 0}}, 0);
        today = sqlDump({{QStringLiteral("clientes"), 5}, {QStringLiteral("notas"), 0}},
                        int((before * 40 + 99) / 100 - today.size()));
        scene.dumper.content = today;

        EXPECT_EQ(scene.run(), QString());

        EXPECT_TRUE(scene.wroteArchive);
        EXPECT_TRUE(scene.record.events.contains(QStringLiteral("log:Backup realizado com sucesso!")));
        for (const QString& line : {sizeLine, tablesLine})
            EXPECT_EQ(scene.record.events.contains(line), row.lines.contains(line)) << line.toStdString();
        ASSERT_EQ(scene.tickets.tickets.size(), row.tickets);
        if (row.tickets == 0) continue;
        const Ticket& ticket = scene.tickets.tickets.front();
        EXPECT_EQ(ticket.titulo, QStringLiteral("BACKUP MENOR QUE O ANTERIOR"));
        // The ticket names yesterday's archive and the emptied tables.
        EXPECT_TRUE(ticket.descricao.contains(QStringLiteral("PadariaSaoJoao_1234_20240314.zip")));
        EXPECT_TRUE(ticket.descricao.contains(QStringLiteral("itens, notas")));
        if (row.ticketFailFrom > 0) {
            EXPECT_TRUE(scene.record.events.contains(
                QStringLiteral("log:Erro ao gravar chamado: Could not connect to server")));
        }
    }
}

// The night's compression takes `archiveStepMs` on the fake clock and every check after it
// `laterCheckMs`; `then` runs at each of those later checks.
void timeTheNights(RunScene& t, std::int64_t archiveStepMs, std::int64_t laterCheckMs,
                   std::function<void()> then = {}) {
    const QString compressing = QStringLiteral("log:Executar compactação com zip....");
    // Nothing is charged before compression. While compression is the last event, its cost is
    // charged once, however many checks happen then. Every later check adds laterCheckMs and runs
    // `then`.
    t.system.onCheck = [&t, archiveStepMs, laterCheckMs, then, compressing, charged = false]() mutable {
        if (t.record.events.isEmpty()) return;
        if (t.record.events.last() == compressing) {
            if (!charged) t.system.clockMs += archiveStepMs;
            charged = true;
            return;
        }
        charged = false;
        if (!t.record.events.contains(compressing)) return;
        t.system.clockMs += laterCheckMs;
        if (then) then();
    };
}

QString archiveOn(const RunScene& t, const QDate& date) {
    return archiveName(t.settings.fantasia, t.settings._clientecomunicado,
                       date.toString(QStringLiteral("yyyyMMdd")));
}

// Matches log lines without the "log:" prefix that events carry.
QStringList linesStartingWith(const RunScene& t, const QString& start) {
    QStringList lines;
    for (const QString& line : t.record.lines())
        if (line.startsWith(start)) lines << line;
    return lines;
}

TEST(BackupRunScrub, AByteFlippedInAnArchive40DaysOldIsReportedWithin31NightsAndStays) {
    RunScene t;
    t.settings.manterDias = 7;
    t.settings.manterMeses = 12;
    t.settings.alertaReducaoPercentual = 0;  // tonight's small dump beside the older ones is no alarm here
    const QDate start(2024, 3, 15);
    const QString backup = t.folder + QStringLiteral("backup/");
    // The damaged archive is 40 days old, beside seven dailies and eleven month-ends.
    std::vector<QDate> dates = {start.addDays(-40)};
    for (int day = 1; day <= 7; ++day) dates.push_back(start.addDays(-day));
    // Moving back by whole months from the first of a month and taking one day off gives the last
    // day of each earlier month.
    for (int month = 1; month <= 11; ++month)
        dates.push_back(QDate(2024, 2, 1).addMonths(-month).addDays(-1));
    for (std::size_t i = 0; i < dates.size(); ++i)
        writeOldArchive(backup + archiveOn(t, dates[i]), Manifest::With, int(i));
    writeOldArchive(backup + QStringLiteral("erp_antes_da_restauracao_20240210_101500.zip"),
                    Manifest::Without);
    const QString hurt = archiveOn(t, start.addDays(-40));
    flipDataByte(backup + hurt);
    const QByteArray hurtBytes = readBytes(backup + hurt);
    // A long compression gives a large budget, and the checks after it cost nothing, so each night
    // rereads all that is due.
    timeTheNights(t, 60000, 0);

    QStringList damagedLines;
    int reread = 0;
    for (int night = 0; night < kScrubCycleNights; ++night) {
        SCOPED_TRACE(night);
        t.system.date = start.addDays(night);
        t.record = {};
        ASSERT_EQ(t.run(), QString());
        ASSERT_TRUE(t.wroteArchive);
        damagedLines << linesStartingWith(t, QStringLiteral("Backup antigo danificado: "));
        const QStringList counts = linesStartingWith(t, QStringLiteral("Backups antigos relidos: "));
        ASSERT_EQ(counts.size(), 1);
        // mid(25) drops the 25-character prefix before the count.
        reread += counts.first().mid(25).toInt();
    }
    ASSERT_EQ(damagedLines.size(), 1);
    EXPECT_TRUE(damagedLines.first().startsWith(QStringLiteral("Backup antigo danificado: ") + hurt +
                                                QStringLiteral(": O arquivo compactado ")));
    ASSERT_EQ(t.tickets.tickets.size(), 1);
    const Ticket& ticket = t.tickets.tickets.first();
    EXPECT_EQ(ticket.titulo, QStringLiteral("BACKUP ANTIGO DANIFICADO"));
    EXPECT_TRUE(ticket.descricao.contains(hurt));
    EXPECT_TRUE(ticket.descricao.contains(t.settings.fantasia));
    EXPECT_EQ(ticket.cliente, 1234);
    EXPECT_EQ(readBytes(backup + hurt), hurtBytes);
    // What stood in backup/ through all 31 nights came up on one of them.
    int keptThroughout = 0;
    // Archives dated before the first night that are still in backup/ stood there on all 31
    // nights.
    for (const KeptArchive& archive :
         scrubbedArchives(QDir(backup).entryList(QDir::Files), t.settings.fantasia,
                          t.settings._clientecomunicado, QString()))
        keptThroughout += archive.date < start ? 1 : 0;
    EXPECT_GE(keptThroughout, 10);
    EXPECT_GE(reread, keptThroughout);
}

// Three damaged archives fall on the first night, whose budget reaches one: the others come first
// on the next nights, oldest first, through the list in backup/, which goes once it is empty.
TEST(BackupRunScrub, ABudgetSpentLeavesTheRestForTheNextNights) {
    RunScene t;
    t.settings.alertaReducaoPercentual = 0;
    const QDate start(2024, 3, 15);
    const QString backup = t.folder + QStringLiteral("backup/");
    for (int cycles = 1; cycles <= 3; ++cycles) {
        // At 31, 62 and 93 days back, all three are due on the first night.
        const QString path = backup + archiveOn(t, start.addDays(qint64{-31} * cycles));
        writeOldArchive(path, Manifest::With, cycles);
        flipDataByte(path);
    }
    // 5 s of compression give 1 s of scrub, and each check takes a second.
    timeTheNights(t, 5000, 1000);
    struct Night {
        int oldestCycle;
        QString count;
        bool listLeft;
    };
    // Each night rereads the oldest name left on the list. The list file exists while names
    // remain, and it is gone on the third night once it empties.
    const std::vector<Night> nights = {
        {3, QStringLiteral("Backups antigos relidos: 1 (2 para a próxima noite)"), true},
        {2, QStringLiteral("Backups antigos relidos: 1 (1 para a próxima noite)"), true},
        {1, QStringLiteral("Backups antigos relidos: 1"), false},
        {0, QStringLiteral("Backups antigos relidos: 0"), false},
    };
    for (std::size_t i = 0; i < nights.size(); ++i) {
        SCOPED_TRACE(i);
        t.system.date = start.addDays(qint64(i));
        t.record = {};
        ASSERT_EQ(t.run(), QString());
        EXPECT_EQ(linesStartingWith(t, QStringLiteral("Backups antigos relidos: ")),
                  QStringList{nights[i].count});
        const QStringList damaged = linesStartingWith(t, QStringLiteral("Backup antigo danificado: "));
        if (nights[i].oldestCycle == 0) {
            EXPECT_TRUE(damaged.isEmpty());
        } else {
            ASSERT_EQ(damaged.size(), 1);
            EXPECT_TRUE(
                damaged.first().contains(archiveOn(t, start.addDays(qint64{-31} * nights[i].oldestCycle))));
        }
        EXPECT_EQ(QFileInfo::exists(backup + QString::fromLatin1(kScrubPendingFile)), nights[i].listLeft);
        EXPECT_TRUE(t.record.events.contains(QStringLiteral("log:Backup realizado com sucesso!")));
    }
    EXPECT_EQ(t.tickets.tickets.size(), 3);
    // Damaged archives are reported but never removed.
    for (int cycles = 1; cycles <= 3; ++cycles)
        EXPECT_TRUE(QFileInfo(backup + archiveOn(t, start.addDays(qint64{-31} * cycles))).isFile());
}

// A small database compresses in milliseconds: its fifth, rounded up, still begins one archive.
TEST(BackupRunScrub, AnArchiveStepOfMillisecondsStillRereadsOne) {
    RunScene t;
    t.settings.alertaReducaoPercentual = 0;
    const QString backup = t.folder + QStringLiteral("backup/");
    // Both are due tonight. A 3 ms step gives a budget that rounds up to 1 ms and the first check
    // uses it up, so one is read and the other waits.
    for (const int day : {31, 62})
        writeOldArchive(backup + archiveOn(t, t.system.date.addDays(-day)), Manifest::With);
    timeTheNights(t, 3, 1);
    ASSERT_EQ(t.run(), QString());
    EXPECT_EQ(linesStartingWith(t, QStringLiteral("Backups antigos relidos: ")),
              QStringList{QStringLiteral("Backups antigos relidos: 1 (1 para a próxima noite)")});
}

// The nights since the last archive, and tonight, come up: one archive on each night of the cycle.
TEST(BackupRunScrub, NightsWithoutAnArchiveAreMadeUpTheNextNight) {
    const QDate tonight(2024, 3, 15);
    struct Row {
        int lastRunDaysAgo;  // 0: no archive since the old ones
        QString count;
    };
    const std::vector<Row> rows = {
        {1, QStringLiteral("Backups antigos relidos: 1")},
        {4, QStringLiteral("Backups antigos relidos: 4")},
        {0, QStringLiteral("Backups antigos relidos: 31")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lastRunDaysAgo);
        RunScene t;
        t.settings.alertaReducaoPercentual = 0;
        const QString backup = t.folder + QStringLiteral("backup/");
        // One archive for each night of the cycle, so each night made up finds one.
        for (int day = 32; day <= 62; ++day)
            writeOldArchive(backup + archiveOn(t, tonight.addDays(-day)), Manifest::With);
        if (row.lastRunDaysAgo > 0)
            writeOldArchive(backup + archiveOn(t, tonight.addDays(-row.lastRunDaysAgo)), Manifest::With);
        timeTheNights(t, 600000, 0);
        t.system.date = tonight;
        ASSERT_EQ(t.run(), QString());
        EXPECT_EQ(linesStartingWith(t, QStringLiteral("Backups antigos relidos: ")), QStringList{row.count});
    }
}

TEST(BackupRunScrub, AStopInTheMiddleOfAnOldArchiveEndsTheRunThere) {
    RunScene t;
    t.settings.alertaReducaoPercentual = 0;
    const QString backup = t.folder + QStringLiteral("backup/");
    const QStringList old = {archiveOn(t, t.system.date.addDays(-31)),
                             archiveOn(t, t.system.date.addDays(-62))};
    for (const QString& name : old) writeOldArchive(backup + name, Manifest::With);
    const QByteArray before = readBytes(backup + old[0]);
    bool stamped = false;
    t.query.onStatement = [&](const QString& name) { stamped = stamped || name == QStringLiteral("stamp"); };
    int checksAfterStamp = 0;
    // The first check after the stamp is the first old archive's opening, the second its first block.
    timeTheNights(t, 60000, 0, [&] {
        // The second check after the stamp falls inside the first old archive.
        if (stamped && ++checksAfterStamp == 2) t.system.stopPending = true;
    });
    FakeWindow window(t.record);
    BackupRun run(window, t.query, t.tickets, t.dumper, t.system);
    EXPECT_THROW(run.executarbackup(t.settings), Interrupted);
    EXPECT_EQ(checksAfterStamp, 2);
    EXPECT_EQ(t.query.statements.last(), BackupRun::kStatusN);
    // The stop comes after tonight's archive was written, so it stays.
    EXPECT_TRUE(QFileInfo(t.destino()).isFile());
    EXPECT_EQ(readBytes(backup + old[0]), before);
    // No count line, no pending list and no ticket: the interrupted scrub leaves nothing for the
    // next night.
    EXPECT_TRUE(linesStartingWith(t, QStringLiteral("Backups antigos relidos")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(backup + QString::fromLatin1(kScrubPendingFile)));
    EXPECT_TRUE(t.tickets.tickets.isEmpty());
}

}  // namespace
