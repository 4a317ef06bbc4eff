#include "app/backup_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "backup/folder_metrics.h"
#include "backup/folder_state.h"
#include "platform/failure.h"
#include "tests/support/files.h"
#include "tests/support/run_fakes.h"
#include "tickets/ticket_client.h"
#include "tickets/ticket_outbox.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// The window as the controller sees it: the run's record, and the lines it was last shown.
class FakeFormView : public FakeWindow, public FormView {
public:
    explicit FakeFormView(RunRecord& r) : FakeWindow(r) {}
    QStringList listBox1;
    int listBox1Updates = 0;

    void appendLogLine(const QString& line) override { FakeWindow::appendLogLine(line); }
    void setProgressPosition(double p) override { FakeWindow::setProgressPosition(p); }
    void setProgressMaximum(double m) override { FakeWindow::setProgressMaximum(m); }
    void advanceProgress() override { FakeWindow::advanceProgress(); }
    void pumpMessages() override { FakeWindow::pumpMessages(); }
    void disableConfirm() override { FakeWindow::disableConfirm(); }
    void closeWindow() override { FakeWindow::closeWindow(); }
    void setListBox1Lines(const QStringList& lines) override {
        listBox1 = lines;
        ++listBox1Updates;
    }
};

// A ticket service that cannot be reached: every ticket fails in a way worth trying again.
class UnreachableTickets : public TicketClient {
public:
    explicit UnreachableTickets(RunRecord& r) : r_(r) {}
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
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + u'/';
        QDir().mkpath(folder + QStringLiteral("backup"));
        system.cwd = dir.path();
        dumper.content = FakeDumper::completeDump(4096);
    }

    void writeIni(const QByteArray& serverSection) {
        writeBytes(folder + QStringLiteral("ERP.INI"),
                   "[BACKUP]\r\nEMPRESA=Loja Centro\r\nCODIGO=77\r\n" + serverSection);
    }

    QTemporaryDir dir;
    QString folder;
    RunRecord record;
    FakeFormView view{record};
    FakeQuery query{record};
    FakeTickets tickets{record};
    FakeDumper dumper;
    FakeSystem system;
};

TEST_F(BackupControllerTest, LoadFailureKeepsWhatWasLoadedAndSkipsTheRun) {
    // The server file ends before the port's line.
    writeIni("[SERVIDOR]\r\nSERVIDOR LOGADO=CURTO\r\n");
    writeBytes(folder + QStringLiteral("CURTO.CFG"), "um\r\ndois\r\ntres\r\n");
    BackupController controller(folder, query, dumper, system, tickets);

    try {
        controller.FormShow(view);
        ADD_FAILURE() << "the load did not fail";
    } catch (const Failure& f) {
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

TEST_F(BackupControllerTest, ExitStatusFollowsTheLastRunsArchive) {
    writeIni("");
    BackupController controller(folder, query, dumper, system, tickets);

    controller.FormShow(view);
    EXPECT_EQ(view.listBox1Updates, 1);
    EXPECT_EQ(record.events.mid(0, 2), QStringList({QStringLiteral("pos:0"), QStringLiteral("max:50")}));
    EXPECT_EQ(controller.exitStatus(), 0);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("backup/LojaCentro_77_20240315.zip")));

    // Confirm runs again with the loaded configuration; this time the dump cannot start.
    dumper.result = SpawnResult{false, -1, 0, QStringLiteral("No such file or directory")};
    controller.btnConfirmarClick(view);
    EXPECT_EQ(dumper.calls, 2);
    EXPECT_EQ(controller.exitStatus(), 1);
    EXPECT_EQ(record.lines().last(2).first(), QStringLiteral("Backup não realizado!"));
}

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
    EXPECT_EQ(second.lastSuccess, first.lastSuccess);
    EXPECT_EQ(second.firstRun, first.firstRun);
}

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
        EXPECT_THROW(controller.FormShow(view), Failure);
    }
    const QString kept = folder + QStringLiteral("backup/chamados");
    EXPECT_EQ(QDir(kept).entryList(QDir::Files).size(), 1);

    // The next run sends it first, before the status statement.
    record = {};
    dumper.result = SpawnResult{true, 0, 0, QString()};
    BackupController controller(folder, query, dumper, system, tickets);
    controller.FormShow(view);
    EXPECT_EQ(record.lines().value(0),
              QStringLiteral("Chamado pendente enviado: ERRO AO GERAR BACKUP AUTOMATICO"));
    EXPECT_LT(record.events.indexOf(QStringLiteral("ticket:ERRO AO GERAR BACKUP AUTOMATICO")),
              record.events.indexOf(QStringLiteral("sql:S")));
    EXPECT_TRUE(QDir(kept).entryList(QDir::Files).isEmpty());
}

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
    EXPECT_EQ(record.lines(),
              (QStringList{QStringLiteral("Removendo arquivo temporário de chamado: ") + leftover,
                           QStringLiteral("Backup interrompido pelo sinal 15")}));
    EXPECT_TRUE(tickets.tickets.isEmpty());
    EXPECT_TRUE(query.statements.isEmpty());
    EXPECT_EQ(outbox.pending().size(), 1);
    EXPECT_EQ(controller.exitStatus(), 143);
}

}  // namespace
