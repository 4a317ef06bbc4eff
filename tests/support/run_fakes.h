#pragma once

#include <cstdint>
#include <functional>

#include <QDate>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include "backup/backup_run.h"
#include "backup/run_window.h"
#include "platform/failure.h"
#include "platform/stop_signals.h"
#include "tickets/ticket_client.h"

namespace tervalo::test {

// Everything the run does to the window and the database, in order, as short texts:
// "log:<line>", "pos:<n>", "max:<n>", "adv", "pump", "disable", "close", "sql:<S|stamp|N>".
struct RunRecord {
    QStringList events;
    QStringList lines() const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QStringLiteral("log:"))) out << e.mid(4);
        return out;
    }
    qsizetype count(const QString& event) const { return events.count(event); }
};

class FakeWindow : public RunWindow {
public:
    explicit FakeWindow(RunRecord& r) : r_(r) {}
    void appendLogLine(const QString& line) override { r_.events << QStringLiteral("log:") + line; }
    void setProgressPosition(double p) override { r_.events << QStringLiteral("pos:%1").arg(p); }
    void setProgressMaximum(double m) override { r_.events << QStringLiteral("max:%1").arg(m); }
    void advanceProgress() override { r_.events << QStringLiteral("adv"); }
    void pumpMessages() override { r_.events << QStringLiteral("pump"); }
    void disableConfirm() override { r_.events << QStringLiteral("disable"); }
    void closeWindow() override { r_.events << QStringLiteral("close"); }

private:
    RunRecord& r_;
};

// Records the statements; the ones named in `refuse` ("S", "stamp", "N") fail with the given message.
class FakeQuery : public StatementRunner {
public:
    explicit FakeQuery(RunRecord& r) : r_(r) {}
    QMap<QString, QString> refuse;
    QStringList statements;
    std::function<void(const QString& name)> onStatement;  // called with the short name, first

    void execute(const QString& sql) override {
        statements << sql;
        QString name = sql == BackupRun::kStatusS   ? QStringLiteral("S")
                       : sql == BackupRun::kStatusN ? QStringLiteral("N")
                       : sql == BackupRun::kStamp   ? QStringLiteral("stamp")
                                                    : sql;
        r_.events << QStringLiteral("sql:") + name;
        if (onStatement) onStatement(name);
        if (refuse.contains(name)) throw Failure(refuse.value(name));
    }
    // Queries are kept apart from the run's events, which their order tests; they answer from
    // `answers` by their text (empty when absent) and fail as `refuse` names them.
    QMap<QString, QString> answers;
    QStringList queries;
    QString queryValue(const QString& sql) override {
        queries << sql;
        if (refuse.contains(sql)) throw Failure(refuse.value(sql));
        return answers.value(sql);
    }

private:
    RunRecord& r_;
};

// Records every ticket; fails every call from the `failFrom`-th on (1-based; 0 = never); a stop signal
// `stopSignal` ends the `stopAt`-th call (0 = none).
class FakeTickets : public TicketClient {
public:
    explicit FakeTickets(RunRecord& r) : r_(r) {}
    QList<Ticket> tickets;
    int failFrom = 0;
    int stopAt = 0;
    int stopSignal = 15;

    std::int32_t gravaChamado(const Ticket& ticket) override {
        tickets.append(ticket);
        r_.events << QStringLiteral("ticket:") + ticket.titulo;
        if (stopAt > 0 && tickets.size() == stopAt) throw Interrupted{stopSignal};
        if (failFrom > 0 && tickets.size() >= failFrom)
            throw Failure(QStringLiteral("Erro ao gravar chamado: Could not connect to server"));
        return 5;
    }

private:
    RunRecord& r_;
};

// Writes `content` into backup/backup.sql (unless `write` is false) and ends as mysqldump ending
// as `result` says would: a Failure with the run log's words unless it exited with status 0.
class FakeDumper : public DumpRunner {
public:
    QByteArray content;
    bool write = true;
    SpawnResult result{true, 0, 0, QString()};
    int calls = 0;

    DumpOptions lastOptions;
    void runDump(const QString& dumpFile, const DumpOptions& options) override {
        lastOptions = options;
        ++calls;
        if (write && result.started) {
            QFile f(dumpFile);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
        }
        const QString end = describeEnd(QStringLiteral("mysqldump"), result);
        if (!end.isEmpty()) throw Failure(end);
    }

    // A dump of exactly `size` bytes that ends with mysqldump's closing comment.
    static QByteArray completeDump(qsizetype size) {
        const QByteArray trailer("\n-- Dump completed on 2024-03-15 10:00:00\n");
        QByteArray body(size - trailer.size(), 'x');
        return body + trailer;
    }
};

class FakeSystem : public RunSystem {
public:
    QDate date{2024, 3, 15};
    QString cwd;
    int sleeps = 0;
    std::int64_t clockMs = 0;
    int failedOpens = 0;  // how many opens of the dump file fail before one succeeds
    int opens = 0;
    QStringList started;

    // The check (1-based) from which on a stop signal is seen, as the real flag stays set once
    // caught; 0 = never. `stopPending` makes every check from now on see it.
    int stopAtCheck = 0;
    bool stopPending = false;
    int stopSignal = 15;
    int checks = 0;
    int startedAtCheck = -1;  // how many checks had been made when the uploader was started
    bool lockedElsewhere = false;
    QString uploaderRefusal;  // what uploaderProblem answers
    // Called at every check before the signal is looked at: where a test lets work take time on the
    // clock or a signal come in the middle of a step.
    std::function<void()> onCheck;

    int openShared(const QString&) override { return ++opens <= failedOpens ? -1 : 42; }
    void checkStop() override {
        ++checks;
        if (onCheck) onCheck();
        if (stopPending || (stopAtCheck > 0 && checks >= stopAtCheck)) throw Interrupted{stopSignal};
    }
    std::unique_ptr<FolderLock> lockFolder(const QString&) override {
        return lockedElsewhere ? nullptr : std::make_unique<FolderLock>();
    }
    QString uploaderProblem(const QString&) override { return uploaderRefusal; }
    void closeHandle(int) override {}
    QDate today() override { return date; }
    QDateTime now() override { return QDateTime(date, QTime(10, 0)).addMSecs(clockMs); }
    // The pause moves the clock on and nothing else does.
    void sleepMs(int milliseconds) override {
        ++sleeps;
        clockMs += milliseconds;
    }
    std::int64_t monotonicMs() override { return clockMs; }
    qint64 fileSize(const QString& path) override { return PosixRunSystem().fileSize(path); }
    QString currentDirectory() override { return cwd; }
    void startUploader(const QString& path) override {
        started << path;
        startedAtCheck = checks;
    }
};

}  // namespace tervalo::test
