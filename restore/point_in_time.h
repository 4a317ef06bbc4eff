#pragma once

#include <QDateTime>
#include <QString>

#include "archive/archive_reader.h"
#include "dump/archive_manifest.h"
#include "platform/run_system.h"
#include "restore/binlog_replay.h"
#include "restore/restore_arguments.h"
#include "restore/sql_client.h"

namespace tervalo {

// What the configured server says of itself for a replay: its clock and its logs at the archive's
// coordinates. Throws Failure.
struct LogServerState {
    qint64 nowSeconds = 0;     // its clock, seconds since the epoch
    int utcOffsetSeconds = 0;  // its local time's offset from UTC
    std::optional<std::uint32_t> serverId;
    bool gtidAsked = false;        // the server answered BINLOG_GTID_POS at the coordinates:
    bool positionMissing = false;  // no event starts there (past the end, or inside an event)
    QString gtidAt;                // the GTID position there
    QList<ServerBinlog> logs;      // SHOW BINARY LOGS, oldest first
};
LogServerState logServerState(const SqlClient& source, const BinlogCoordinates& from);

// Throws Failure, before anything changes, when replay cannot give the database as it stood at
// replay.until from these logs: a moment the server's clock has not reached, a moment within the
// snapshot's second, logs of another server (its id, or another GTID at the coordinates), a
// position past the end of its log, logs that no longer reach back.
void checkReplayAgainst(const LogServerState& server, const BinlogReplay& replay);

// For a replay whose start the archived logs hold (replay.archived): checks the moment against this
// machine's clock and the snapshot, then decides whether the configured server gives what comes
// after them (replay.fromServer: its logs must be the archived ones' server's, going on from their
// end) and says which. Archived logs of another server, or that hold nothing after the start, are
// dropped (replay.archived reset) and false returned: the server's logs alone then, as without
// them. Throws Failure for a moment that cannot be had.
bool planArchivedReplay(BinlogReplay& replay, const SqlClient& source);

// "Momento pedido: 2026-12-13 14:55:00 aqui (UTC-03:00)", and " = 2026-12-13 17:55:00 no servidor
// (UTC+00:00)" when the server's offset differs.
QString momentLine(const QDateTime& until, int serverUtcOffsetSeconds);

// Replays source's logs as replay says onto target's replay.target, with a progress line and the
// line that says when statement events could leave changes out; a stop through system ends it.
// Throws Failure, Interrupted.
void replayLogs(const SqlServer& source, const SqlServer& target, const BinlogReplay& replay,
                RunSystem& system);

}  // namespace tervalo
