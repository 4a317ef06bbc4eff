#pragma once

#include <QDate>
#include <QString>

#include "config/configuration.h"
#include "platform/process_posix.h"

namespace tervalo {

class RunWindow;
class TicketClient;

// Runs one statement on the auxiliary query: close it, set its text, execute.
class RunQuery {
public:
    virtual ~RunQuery() = default;
    virtual void execute(const QString& sql) = 0;
};

// Dumps the database into the program folder's backup/backup.sql and reports how the dump ended.
class DumpRunner {
public:
    virtual ~DumpRunner() = default;
    virtual SpawnResult runDump(const QString& programFolder) = 0;
};

// The clock, the pause, the working directory and the uploader's start.
class RunSystem {
public:
    virtual ~RunSystem() = default;
    virtual QDate today() = 0;
    // Blocks without handling events.
    virtual void sleepMs(int milliseconds) = 0;
    // Opens an existing file for writing, other processes still free to read and write it; a value
    // below 1 means it was not opened.
    virtual int openShared(const QString& path) = 0;
    virtual void closeHandle(int handle) = 0;
    // Without a trailing separator.
    virtual QString currentDirectory() = 0;
    // Starts the program file without waiting for it; the outcome is not reported.
    virtual void startUploader(const QString& path) = 0;
};

// The backup run: flags the backup in the database, dumps, checks and compresses the dump, cleans
// up, stamps the date and time, starts the uploader and closes the window; the flag goes back to
// "N" on every way out. Failures of the dump, compression and clean-up steps are logged and
// ticketed; any other failure leaves the run.
class BackupRun {
public:
    BackupRun(RunWindow& window, RunQuery& qaux, TicketClient& tickets, DumpRunner& dumper,
              RunSystem& system);

    // Reads the program folder, company name, customer code and product-line flag.
    void executarbackup(const Configuration& settings);

    // Whether the last run wrote its archive.
    bool archiveWritten() const { return archiveWritten_; }

    static const QString kStatusS;
    static const QString kStamp;
    static const QString kStatusN;
    static constexpr qint64 kSmallestDump = 1024;
    static constexpr int kWaitPauseMs = 5000;
    static constexpr int kMaxWaitPasses = 12;

private:
    void steps(const Configuration& s);
    void ticket(const Configuration& s, const QString& titulo, const QString& descricao);

    RunWindow& window_;
    RunQuery& qaux_;
    TicketClient& tickets_;
    DumpRunner& dumper_;
    RunSystem& system_;
    bool archiveWritten_ = false;
};

}  // namespace tervalo
