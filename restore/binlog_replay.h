#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "binlog/binlog_archive.h"
#include "dump/archive_manifest.h"
#include "restore/sql_client.h"

namespace tervalo {

// A replay of the server's binary logs: from an archive's coordinates up to a local moment, the
// events of one database, applied to a database of the same name (in a throwaway server) or
// renamed into another.
struct BinlogReplay {
    BinlogCoordinates from;
    QDateTime until;   // this machine's local time, to the second
    QString database;  // the archive's database, as the logs name it
    QString target;    // where the events are applied; the same name: nothing is renamed
    // The archived logs (backup/binlog/ beside the archive) that hold `from` on: replayed first.
    std::optional<binlog::ArchivedRange> archived;
    // Whether the configured server's logs are read: from where the archived ones end, or from
    // `from` without them.
    bool fromServer = true;
};

// The follower's folder beside an archive: "<the archive's folder>/binlog/".
QString archivedLogsBeside(const QString& archivePath);

// The binlog tool's arguments for the archived part of replay, the program first: the files, from
// the position in the first one, only replay.database's events, renamed to replay.target.
QStringList archivedToolArguments(const QString& program, const BinlogReplay& replay);

// Finds, in the binlog tool's text as it streams by, a change logged as a statement (a Query event
// whose statement is INSERT, UPDATE, DELETE, REPLACE or LOAD): one made from another default
// database was left out by the tool's database filter, which only row events escape.
class StatementEventScan {
public:
    void feed(const char* data, std::size_t size);
    bool found() const { return found_; }

private:
    void lineStart();
    QByteArray start_;        // the first bytes of the line being read
    bool atStart_ = true;     // the next byte begins a line
    bool collecting_ = true;  // start_ is still being filled
    bool inQuery_ = false;    // within a Query event's text, before its statement
    bool found_ = false;
};

// The moment of `--until "AAAA-MM-DD HH:MM:SS"`, in local time; nullopt for any other text.
std::optional<QDateTime> parseUntilMoment(const QString& text);

// A moment as --until takes it and the run's lines show it: "2026-12-13 14:55:00".
QString momentText(const QDateTime& moment);

// "<database>_ate_<yyyymmdd_hhmm>": where `--until` restores when no database is named, so that the
// live one is never touched by default; the database part is cut to keep within 64 characters.
QString untilDatabaseName(const QString& database, const QDateTime& until);

// Throws Failure, before anything changes, when the archive cannot be rolled forward to until: it
// has no coordinates, or until lies before the archive was taken.
void checkReplayable(const ArchiveManifest& manifest, const QDateTime& until);

// Throws Failure when the server's binary logs (SHOW BINARY LOGS, oldest first) no longer reach
// back to file: "Os logs binários do servidor começam em <arquivo>, depois deste backup".
void checkLogsReachBack(const QStringList& serverLogs, const QString& file);

// The server's binary logs, oldest first, with their sizes (SHOW BINARY LOGS: needs BINLOG
// MONITOR, or REPLICATION CLIENT before MariaDB 10.5). Throws Failure.
struct ServerBinlog {
    QString file;
    std::uint64_t size = 0;
};
QList<ServerBinlog> serverBinaryLogs(const SqlClient& server);

// "mariadb-binlog" when it is on the search path, otherwise "mysqlbinlog".
QString binlogToolProgram();

// The binlog tool's arguments for replay, the program first: the option file in first place
// when withOptionFile (the password never on the command line), the connection to server, the
// logs read from the server from replay.from up to replay.until, only replay.database's events,
// renamed to replay.target. Throws Failure for a name that the tool would read as something else.
QStringList binlogToolArguments(const QString& program, const SqlServer& server, const BinlogReplay& replay,
                                bool withOptionFile);

// Reads the archived logs (replay.archived), then those of source (replay.fromServer) with the
// binlog tool and applies them to target's replay.target through
// `mysql --binary-mode`. progress gets the bytes read so far and the logs' size from the
// coordinates on (0 when unknown); checkStop is called between pieces and may throw to stop (both
// programs are then ended). Throws Failure when either program fails. Returns whether the logs held
// changes logged as statements (StatementEventScan).
bool replayBinaryLogs(const SqlServer& source, const SqlServer& target, const BinlogReplay& replay,
                      const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {},
                      const std::function<void()>& checkStop = {});

}  // namespace tervalo
