/*
 * Tests BackupController against fakes that all write into one RunRecord, so the order of events
 * across the window, SQL, tickets and dumper can be checked. Each test writes ERP.INI into a
 * temporary folder and calls FormShow, which loads the configuration and runs a backup. Some tests
 * then call btnConfirmarClick to run again with the configuration already loaded. The checks cover
 * the exit status, the archive, the folder state and metrics, and the per-folder lock. They also
 * cover stop signals ending with 128 plus the signal, the ticket outbox resend, and monitor pings
 * sent to a local HTTPS stub.
 */
#include "app/backup_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "backup/folder_metrics.h"
#include "backup/folder_state.h"
#include "platform/failure.h"
#include "tests/support/files.h"
#include "tests/support/run_fakes.h"
#include "tests/support/text.h"
#include "tests/support/ticket_stub.h"
#include "tickets/heartbeat.h"
#include "tickets/ticket_client.h"
#include "tickets/ticket_outbox.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// The window as the controller sees it: the run's record, and the lines it was last shown.
class FakeFormView : public FakeWindow, public FormView {
public:
    // Shares the run's record with FakeWindow, so every call below lands in the same event list as
    // the other fakes.
    explicit FakeFormView(RunRecord& r) : FakeWindow(r) {}
    // The lines most recently passed to setListBox1Lines, and how many times they were set.
    QStringList listBox1;
    int listBox1Updates = 0;

    // Each override forwards to FakeWindow, so the controller's calls through FormView are
    // recorded exactly as a plain FakeWindow would record them.
    void appendLogLine(const QString& line) override { FakeWindow::appendLogLine(line); }
    void setProgressPosition(double p) override { FakeWindow::setProgressPosition(p); }
    void setProgressMaximum(double m) override { FakeWindow::setProgressMaximum(m); }
    void advanceProgress() override { FakeWindow::advanceProgress(); }
    void pumpMessages() override { FakeWindow::pumpMessages(); }
    void disableConfirm() override { FakeWindow::disableConfirm(); }
    void closeWindow() override { FakeWindow::closeWindow(); }
    // Keeps the lines apart from the events, which lets a test compare them even when the run
    // never starts.
    void setListBox1Lines(const QStringList& lines) override {
        listBox1 = lines;
        ++listBox1Updates;
    }
};

// A ticket service that cannot be reached: every ticket fails in a way worth trying again.
class UnreachableTickets : public TicketClient {
public:
    explicit UnreachableTickets(RunRecord& r) : r_(r) {}
    // Records "unsent:" and the title before throwing, so a test can see the send was attempted.
    // The OutOfReach cause is what leads the controller to keep the ticket for a later run.
    std::int32_t gravaChamado(const Ticket& ticket) override {
        r_.events << QStringLiteral("unsent:") + ticket.titulo;
        throw TicketFailure(QStringLiteral("Erro ao gravar chamado: Could not connect to server"),
                            TicketFailure::Cause::OutOfReach);
    }

private:
    RunRecord& r_;
};

class BackupControllerTest : public ::testing::Test {
protected:
    // The backup folder is created up front because archives, folder state and the ticket outbox
    // go under it. The dumper produces a complete dump by default, so a run succeeds unless a test
    // changes dumper.result.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + u'/';
        QDir().mkpath(folder + QStringLiteral("backup"));
        system.cwd = dir.path();
        dumper.content = FakeDumper::completeDump(4096);
    }

    // The [BACKUP] section gives company "Loja Centro" and code 77, which is where the archive
    // name LojaCentro_77_ comes from. Lines end in CRLF, and serverSection is appended after it.
    void writeIni(const QByteArray& serverSection) {
        writeBytes(folder + QStringLiteral("ERP.INI"),
                   "[BACKUP]\r\nEMPRESA=Loja Centro\r\nCODIGO=77\r\n" + serverSection);
    }

    // Declaration order matters: record is built before view, query and tickets, which hold
    // references to it.
    QTemporaryDir dir;
    QString folder;
    RunRecord record;
    FakeFormView view{record};
    FakeQuery query{record};
    FakeTickets tickets{record};
    FakeDumper dumper;
    FakeSystem system;
};

// CURTO.CFG has only three lines, so reading index 3 fails with the message checked below.
TEST_F(BackupControllerTest, LoadFailureKeepsWhatWasLoadedAndSkipsTheRun) {
    // The server file ends before the port's line.
    writeIni("[SERVIDOR]\r\nSERVIDOR LOGADO=CURTO\r\n");
    writeBytes(folder + QStringLiteral("CURTO.CFG"), "um\r\ndois\r\ntres\r\n");
    BackupController controller(folder, query, dumper, system, tickets);

    try {
        controller.FormShow(view);
        ADD_FAILURE() << "the load did not fail";
    } catch (const Failure& f) {
        // Everything read before the failure stays: the three server lines, in the controller and
        // in ListBox1, plus company and code. No event was recorded and the dumper was never
        // called, yet the exit status is 1.
        EXPECT_EQ(f.message(), QStringLiteral("List index out of bounds (3)"));
    }
    const QStringList lines{QStringLiteral("um"), QStringLiteral("dois"), QStringLiteral("tres")};
    EXPECT_EQ(controller.serverFileLines(), lines);
    EXPECT_EQ(view.listBox1, lines);
    EXPECT_EQ(controller.configuration().fantasia, QStringLiteral("Loja Centro"));
    EXPECT_EQ(controller.configuration()._clientecomunicado, 77);
    EXPECT_TRUE(record.events.isEmpty());  // no progress reset, no statement: the run never started
    EXPECT_EQ(dumper.calls, 0);
    EXPECT_EQ(controller.exitStatus(), 1);
}

// The first run succeeds and exits 0. The second reuses the loaded configuration, but the dump
// cannot start, and the exit status follows that last run to 1.
TEST_F(BackupControllerTest, ExitStatusFollowsTheLastRunsArchive) {
    writeIni("");
    BackupController controller(folder, query, dumper, system, tickets);

    controller.FormShow(view);
    EXPECT_EQ(view.listBox1Updates, 1);
    // A run begins by resetting the progress to 0 of 50.
    EXPECT_EQ(record.events.mid(0, 2), QStringList({QStringLiteral("pos:0"), QStringLiteral("max:50")}));
    EXPECT_EQ(controller.exitStatus(), 0);
    // The date in the archive name comes from the fake clock, not the real one.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("backup/LojaCentro_77_20240315.zip")));

    // Confirm runs again with the loaded configuration; this time the dump cannot start.
    dumper.result = SpawnResult{false, -1, 0, QStringLiteral("No such file or directory")};
    controller.btnConfirmarClick(view);
    EXPECT_EQ(dumper.calls, 2);
    EXPECT_EQ(controller.exitStatus(), 1);
    // last(2).first() is the next-to-last line.
    EXPECT_EQ(record.lines().last(2).first(), QStringLiteral("Backup não realizado!"));
}

// METRICS under [MONITOR] names a folder for the metrics file. The folder state is read back from
// backup/ after each run.
TEST_F(BackupControllerTest, EveryRunIsKeptInTheFolderStateAndTheMetrics) {
    QTemporaryDir metrics;
    ASSERT_TRUE(metrics.isValid());
    writeIni("[MONITOR]\r\nMETRICAS=" + metrics.path().toUtf8() + "\r\n");
    BackupController controller(folder, query, dumper, system, tickets);
    const QString backup = folder + QStringLiteral("backup");
    const QString archive = QStringLiteral("LojaCentro_77_20240315.zip");

    controller.FormShow(view);
    const FolderState first = readFolderState(backup);
    ASSERT_TRUE(first.lastRun && first.lastSuccess);
    EXPECT_TRUE(first.lastRun->written);
    EXPECT_EQ(first.lastRun->archiveName, archive);
    EXPECT_EQ(first.lastRun->archiveSize, std::uint64_t(QFileInfo(backup + u'/' + archive).size()));
    EXPECT_EQ(first.lastRun->firstFailure, QString());
    // The metrics file's name depends on both the program and the program folder.
    const QString prom = metrics.path() + u'/' + metricsFileName(MetricsProgram::Backup, folder);
    EXPECT_TRUE(
        readBytes(prom).contains("tervalo_backup_last_size_bytes{company=\"Loja Centro\",code=\"77\"} " +
                                 QByteArray::number(*first.lastRun->archiveSize) + '\n'));

    // A failed run is the last run; the last success stays, and the metrics with it.
    dumper.result = SpawnResult{false, -1, 0, QStringLiteral("No such file or directory")};
    controller.btnConfirmarClick(view);
    const FolderState second = readFolderState(backup);
    ASSERT_TRUE(second.lastRun);
    EXPECT_FALSE(second.lastRun->written);
    EXPECT_TRUE(second.lastRun->firstFailure.startsWith(QStringLiteral("Erro ao gerar backup mysql dump")))
        << second.lastRun->firstFailure.toStdString();
    // A failed run replaces lastRun only; lastSuccess and firstRun keep the values the first run
    // wrote.
    EXPECT_EQ(second.lastSuccess, first.lastSuccess);
    EXPECT_EQ(second.firstRun, first.firstRun);
}

// lockedElsewhere makes the folder lock appear held by another run. The run then writes only its
// one line, closes the window, sends no SQL, calls no dump and exits 1.
TEST_F(BackupControllerTest, ASecondRunInTheSameFolderTouchesNothing) {
    writeIni("");
    system.lockedElsewhere = true;
    BackupController controller(folder, query, dumper, system, tickets);
    controller.FormShow(view);
    EXPECT_EQ(record.lines(), QStringList{QStringLiteral("Outro backup já está em andamento nesta pasta")});
    EXPECT_TRUE(record.events.contains(QStringLiteral("close")));
    EXPECT_TRUE(query.statements.isEmpty());
    EXPECT_EQ(dumper.calls, 0);
    EXPECT_EQ(controller.exitStatus(), 1);
}

// The stop is seen at the first check, with signal 2. The run still sends the status-N statement,
// closes the window last and exits 128 + 2 = 130.
TEST_F(BackupControllerTest, StopSignalEndsWith128PlusTheSignal) {
    writeIni("");
    system.stopAtCheck = 1;
    system.stopSignal = 2;
    BackupController controller(folder, query, dumper, system, tickets);
    controller.FormShow(view);
    EXPECT_EQ(record.lines().last(), QStringLiteral("Backup interrompido pelo sinal 2"));
    EXPECT_EQ(query.statements.last(), BackupRun::kStatusN);
    EXPECT_EQ(record.events.last(), QStringLiteral("close"));
    EXPECT_EQ(controller.exitStatus(), 130);
}

TEST_F(BackupControllerTest, TicketsThatCouldNotBeSentWaitForTheNextRun) {
    writeIni("");
    // The service cannot be reached: the dump failure's ticket is kept.
    UnreachableTickets down(record);
    dumper.result = SpawnResult{false, -1, 0, QStringLiteral("No such file or directory")};
    {
        // As before, the ticket's failure leaves the run.
        BackupController controller(folder, query, dumper, system, down);
        // The block ends this controller before the second one is built in the same folder.
        EXPECT_THROW(controller.FormShow(view), Failure);
    }
    // The unsent ticket is kept as exactly one file in backup/chamados.
    const QString kept = folder + QStringLiteral("backup/chamados");
    EXPECT_EQ(QDir(kept).entryList(QDir::Files).size(), 1);

    // The next run sends it first, before the status statement.
    record = {};
    dumper.result = SpawnResult{true, 0, 0, QString()};
    BackupController controller(folder, query, dumper, system, tickets);
    controller.FormShow(view);
    // The resend comes first in the log, and its ticket event precedes the status statement
    // "sql:S". The outbox is empty afterwards.
    EXPECT_EQ(record.lines().value(0),
              QStringLiteral("Chamado pendente enviado: ERRO AO GERAR BACKUP AUTOMATICO"));
    EXPECT_LT(record.events.indexOf(QStringLiteral("ticket:ERRO AO GERAR BACKUP AUTOMATICO")),
              record.events.indexOf(QStringLiteral("sql:S")));
    EXPECT_TRUE(QDir(kept).entryList(QDir::Files).isEmpty());
}

// The outbox holds one kept ticket plus a leftover temporary file whose name starts with ".", as
// an interrupted keep leaves behind.
TEST_F(BackupControllerTest, AStopDuringTheResendEndsTheRunBeforeItStarts) {
    writeIni("");
    TicketOutbox outbox(ticketOutboxFolder(folder));
    outbox.keep(Ticket{.cliente = 77, .zem = QStringLiteral("N"), .titulo = QStringLiteral("ESPERANDO")});
    // A keep cut short by a kill left its temporary file.
    const QString leftover = QStringLiteral(".20240315-101010123-000000.json.Ab12Cd");
    writeBytes(outbox.folder() + leftover, "{");
    // The stop is seen at the first check: the resend's, before its first ticket.
    system.stopAtCheck = 1;
    BackupController controller(folder, query, dumper, system, tickets);
    controller.FormShow(view);
    // The leftover is removed and logged before the stop is seen. The stop ends the run with the
    // default signal 15, so 128 + 15 = 143. Nothing is sent, no statement runs and the kept ticket
    // is still pending.
    EXPECT_EQ(record.lines(),
              (QStringList{QStringLiteral("Removendo arquivo temporário de chamado: ") + leftover,
                           QStringLiteral("Backup interrompido pelo sinal 15")}));
    EXPECT_TRUE(tickets.tickets.isEmpty());
    EXPECT_TRUE(query.statements.isEmpty());
    EXPECT_EQ(outbox.pending().size(), 1);
    EXPECT_EQ(controller.exitStatus(), 143);
}

// Runs whose ERP.INI names a monitor: the HTTPS stub, trusted through [CHAMADOS] CAFILE.
class MonitoredControllerTest : public BackupControllerTest {
protected:
    // One stub serves the whole suite. already_ marks how many requests it held when each test
    // began, so newRequests returns only that test's requests.
    static void SetUpTestSuite() { stub_ = std::make_unique<TicketStub>(); }
    static void TearDownTestSuite() { stub_.reset(); }
    void SetUp() override {
        BackupControllerTest::SetUp();
        ASSERT_TRUE(stub_->isRunning());
        already_ = stub_->requests().size();
    }

    // CAFILE lets the client trust the stub's certificate, and URL points the monitor at the given
    // path on the stub.
    void monitorAt(const QString& path) {
        writeIni("[CHAMADOS]\r\nCAFILE=" + stub_->caFile().toUtf8() +
                 "\r\n[MONITOR]\r\nURL=" + stub_->url(path).toUtf8() + "\r\n");
    }
    static QList<RecordedRequest> newRequests() { return stub_->requests().mid(already_); }
    // The line of a ping that did not get through.
    static QString pingLine(const char* kind, const char* reason) {
        // The expected line uses the stub's URL with an empty path, so it never carries the secret
        // path or the query key.
        return s("Ping de monitoramento (") + s(kind) + s(") para ") + stub_->url(QString()) + s(": ") +
               s(reason);
    }

    static inline std::unique_ptr<TicketStub> stub_;
    static inline qsizetype already_ = 0;
};

// The monitored path holds a secret segment and a "chave" query value, and the dump holds a row
// with a name that must not leak.
TEST_F(MonitoredControllerTest, TheMonitorHearsEachRunsStartAndOutcome) {
    monitorAt(s("/ping/segredo-7f3a?chave=k"));
    dumper.content = "INSERT INTO `clientes` VALUES (1,'Cliente Sigiloso'),(2,'Outro');\n" +
                     FakeDumper::completeDump(4096);
    BackupController controller(folder, query, dumper, system, tickets);

    controller.FormShow(view);
    EXPECT_EQ(controller.exitStatus(), 0);
    QList<RecordedRequest> requests = newRequests();
    ASSERT_EQ(requests.size(), 2);
    // The start ping inserts "/start" after the path and before the query, and the success ping
    // goes to the plain path.
    EXPECT_EQ(requests[0].path, s("/ping/segredo-7f3a/start?chave=k"));
    EXPECT_EQ(requests[1].path, s("/ping/segredo-7f3a?chave=k"));
    const QString archive = folder + s("backup/LojaCentro_77_20240315.zip");
    const QString summary = QString::fromUtf8(requests[1].body);
    // The archive's name and size, the dump's 2 rows; the duration is the fake clock's.
    const QString expected = successSummary(s("LojaCentro_77_20240315.zip"), QFileInfo(archive).size(), 2, 0);
    // The first four lines of the body must equal successSummary for the archive's name, its size
    // on disk and the dump's 2 rows. The fifth line is only checked for its "Duração: " start.
    EXPECT_EQ(summary.section(u'\n', 0, 3), expected.section(u'\n', 0, 3));
    EXPECT_TRUE(summary.section(u'\n', 4).startsWith(s("Duração: "))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(s("Sigiloso")));

    // The dump fails: the run's log goes with the fail ping, and the exit status is the run's.
    dumper.result = SpawnResult{false, -1, 0, QStringLiteral("No such file or directory")};
    controller.btnConfirmarClick(view);
    EXPECT_EQ(controller.exitStatus(), 1);
    requests = newRequests();
    // Two requests come from the first run; the second run adds its start ping and then a fail
    // ping whose body carries the run's log.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[3].path, s("/ping/segredo-7f3a/fail?chave=k"));
    const QString failure = QString::fromUtf8(requests[3].body);
    EXPECT_TRUE(
        failure.contains(s("\nErro ao gerar backup mysql dump... Erro: Não foi possível iniciar o mysqldump: "
                           "No such file or directory\n")))
        << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(s("\nBackup não realizado!\n")));

    // A stop: the fail ping still goes, after the run is stopped.
    system.stopPending = true;
    controller.btnConfirmarClick(view);
    EXPECT_EQ(controller.exitStatus(), 143);
    EXPECT_EQ(newRequests().last().path, s("/ping/segredo-7f3a/fail?chave=k"));
    EXPECT_TRUE(newRequests().last().body.endsWith("\nBackup interrompido pelo sinal 15\n"));
    EXPECT_TRUE(record.lines().contains(pingLine("início", "interrompido pelo sinal 15")));

    // No log line may contain the path's secret or the query key.
    for (const QString& line : record.lines())
        EXPECT_FALSE(line.contains(s("segredo")) || line.contains(s("chave"))) << line.toStdString();
}

// The "slow" scenario never answers. The start ping gives up after 2.0 s, and the end ping is
// limited to what remains of a 5 s budget. So the whole run must take under 6.5 s and still exit
// 0, with both requests reaching the stub.
TEST_F(MonitoredControllerTest, AMonitorThatNeverAnswersAddsAtMostFiveSecondsToARun) {
    monitorAt(s("/scenario/slow/segredo"));
    BackupController controller(folder, query, dumper, system, tickets);
    const auto began = std::chrono::steady_clock::now();
    controller.FormShow(view);
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_EQ(controller.exitStatus(), 0);
    EXPECT_LT(took, std::chrono::milliseconds(6500));
    const QStringList lines = record.lines();
    EXPECT_EQ(lines.first(), pingLine("início", "sem resposta em 2,0 s, desistiu"));
    // The end ping had what the start ping left of the 5 s.
    EXPECT_TRUE(lines.last().startsWith(pingLine("sucesso", "sem resposta em ")));
    EXPECT_TRUE(lines.last().endsWith(s(" s, desistiu")));
    EXPECT_EQ(newRequests().size(), 2);
}

}  // namespace
