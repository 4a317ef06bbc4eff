#pragma once

#include <cstdint>
#include <optional>

#include <QDate>
#include <QString>

#include "backup/dump_command.h"
#include "config/configuration.h"
#include "dump/archive_manifest.h"
#include "platform/mysql_connection.h"
#include "platform/run_system.h"

namespace tervalo {

class RunWindow;
class TicketClient;
struct Ticket;

// What the program's start decides for every run, beside ERP.INI.
struct RunTuning {
    int threads = 0;                  // compression threads; 0: one per core
    std::optional<int> stallSeconds;  // in place of LIMITE_PARADO_MINUTOS when set; 0: never
};

// The backup run: flags the backup in the database, dumps, checks and compresses the dump, cleans
// up, stamps the date and time, starts the uploader, re-reads a share of the older archives and
// closes the window; the flag goes back to "N" on every way out. Failures of the dump, compression
// and clean-up steps are logged and ticketed; any other failure leaves the run. A stop signal
// (Interrupted) leaves it too, after the dump is stopped and removed.
class BackupRun {
public:
    BackupRun(RunWindow& window, StatementRunner& qaux, TicketClient& tickets, DumpRunner& dumper,
              RunSystem& system, RunTuning tuning = {});

    // Reads the program folder, company name, customer code and product-line flag.
    void executarbackup(const Configuration& configuration);

    // Whether the last run wrote its archive.
    bool archiveWritten() const { return archiveWritten_; }
    // The archive the last run wrote and its manifest; only meaningful when archiveWritten().
    const QString& archivePath() const { return archivePath_; }
    const ArchiveManifest& manifest() const { return manifest_; }

    static const QString kStatusS;
    static const QString kStamp;
    static const QString kStatusN;
    // Whether the server gives a snapshot's binary log coordinates (MariaDB): the dump then reads
    // them with no global lock and no right beyond the database's. Empty when it does not.
    static const QString kSnapshotCoordinates;
    // Elsewhere the dump takes a brief global read lock and reads the server's binary log status:
    // "1" when the user holds the rights for both.
    static const QString kCoordinateRights;
    // The server's id, GTID domain, binary log format and UTC clock in milliseconds, '|' between.
    static const QString kLogOrigin;
    static constexpr qint64 kSmallestDump = 1024;
    static constexpr int kWaitPauseMs = 5000;
    static constexpr int kMaxWaitPasses = 12;

private:
    // This run's files: the dump (origem) and the dated archive (destino) in backupFolder.
    struct Paths {
        QString backupFolder;
        QDate date;
        QString archiveName;
        QString destino;
        QString origem;
    };

    // The steps of a run, in their order.
    void steps(const Configuration& configuration);
    void prepareBackupFolder(const QString& backupFolder);
    Paths pathsFor(const Configuration& configuration, const QString& backupFolder);
    void announcePaths(const Paths& paths);
    void removeEarlierDump(const QString& origem);
    void announceEarlierArchive(const QString& destino);
    // The manifest's start: the moment, the database and the server's version.
    void startManifest();
    // How the dump is made: the routines and events when the user may read them (one line says why
    // not), and with PONTO_NO_TEMPO, whether the server's binary logs allow it.
    DumpOptions dumpOptions(const Configuration& configuration);
    // Why the dump could not read its binary log coordinates here; empty when it can.
    QString coordinatesProblem();
    // Just before a dump with coordinates: the server's id, GTID domain, log format and clock, for
    // the manifest; a format other than ROW is one line that says what a restore to a moment lacks.
    void recordLogOrigin();
    // Whether the dump ended well and looks complete (its client's line then goes into the manifest);
    // a failure is logged and ticketed.
    bool dump(const Configuration& configuration, const QString& origem);
    // The dump's binary log coordinates into the manifest, when the dump was asked for them.
    void readCoordinates(const QString& origem);
    void waitForDumpFile(const QString& origem);
    void compress(const Configuration& configuration, const Paths& paths);
    // With ALERTA_REDUCAO_PERCENTUAL, compares today's dump with the newest earlier archive's.
    void compareWithEarlier(const Configuration& configuration, const Paths& paths);
    void removeDump(const Configuration& configuration, const QString& origem);
    void recordArchive(const Configuration& configuration, const Paths& paths);
    // The date of the newest archive before tonight's; invalid when there is none.
    QDate lastRunBefore(const Configuration& configuration, const Paths& paths);
    void startUploader();
    // After a written archive: re-reads tonight's share of the other kept archives within a share of
    // the archive step's time; a damaged one is one line and one ticket. Never fails the run; a stop
    // signal ends it at once.
    void scrubKeptArchives(const Configuration& configuration, const Paths& paths);
    void reportDamagedArchive(const Configuration& configuration, const QString& name, const QString& why);
    void finish();

    // Handles the window's waiting events, then stops the run (Interrupted) when a stop signal came.
    void pump();
    void ticket(const Configuration& configuration, const QString& titulo, const QString& descricao);

    RunWindow& window_;
    StatementRunner& qaux_;
    TicketClient& tickets_;
    DumpRunner& dumper_;
    RunSystem& system_;
    RunTuning tuning_;
    bool archiveWritten_ = false;
    QString archivePath_;
    std::int64_t archiveStepMs_ = 0;  // how long tonight's compression took, by the monotonic clock
    QDate lastRun_;                   // the last night before tonight that wrote an archive
    ArchiveManifest manifest_;
    bool masterData_ = false;      // the dump was asked for its binary log coordinates
    BinlogCoordinates logOrigin_;  // recordLogOrigin's findings, joined to the dump's coordinates
};

}  // namespace tervalo
