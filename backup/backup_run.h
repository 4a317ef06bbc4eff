#pragma once

#include <QDate>
#include <QString>

#include "backup/dump_command.h"
#include "config/configuration.h"
#include "platform/mysql_connection.h"
#include "platform/run_system.h"

namespace tervalo {

class RunWindow;
class TicketClient;

// The backup run: flags the backup in the database, dumps, checks and compresses the dump, cleans
// up, stamps the date and time, starts the uploader and closes the window; the flag goes back to
// "N" on every way out. Failures of the dump, compression and clean-up steps are logged and
// ticketed; any other failure leaves the run. A stop signal (Interrupted) leaves it too, after the
// dump is stopped and removed.
class BackupRun {
public:
    BackupRun(RunWindow& window, StatementRunner& qaux, TicketClient& tickets, DumpRunner& dumper,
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
    // Handles the window's waiting events, then stops the run (Interrupted) when a stop signal came.
    void pump();
    void ticket(const Configuration& s, const QString& titulo, const QString& descricao);

    RunWindow& window_;
    StatementRunner& qaux_;
    TicketClient& tickets_;
    DumpRunner& dumper_;
    RunSystem& system_;
    bool archiveWritten_ = false;
};

}  // namespace tervalo
