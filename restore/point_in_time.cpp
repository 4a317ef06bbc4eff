/*
 * Checks and carries out a point-in-time replay of binary logs on top of an archive's snapshot.
 * logServerState asks the configured server for its clock, UTC offset, server_id and binary logs.
 * Where the server has BINLOG_GTID_POS, it also asks for the GTID position at the archive's
 * coordinates. checkReplayAgainst uses that state to refuse a moment not yet reached or inside the
 * snapshot's second, and logs that are not the backup server's. planArchivedReplay takes over when
 * archived logs start at the archive's coordinates: it decides whether they alone cover the
 * moment, or whether the server's own logs must continue from their end. replayLogs then announces
 * and runs the replay with a progress line.
 */
#include "restore/point_in_time.h"

#include <cmath>
#include <optional>
#include <set>

#include <QFileInfo>

#include "platform/failure.h"
#include "platform/progress_line.h"
#include "restore/restore_output.h"
#include "restore/server_databases.h"

namespace tervalo {

namespace {

// The snapshot is taken just after the moment the backup recorded (the dump's connection and first
// statements): a moment within this margin after it may already lie inside the snapshot.
constexpr qint64 kSnapshotMarginMs = 500;

// Whole minutes only, sign taken from seconds: -10800 gives 180 minutes and "UTC-03:00"; 19800
// gives 330 and "UTC+05:30"; 0 gives "UTC+00:00".
QString offsetText(int seconds) {
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Comma-separated GTIDs become a set with spaces trimmed, so order and spacing do not matter:
// "0-1-5, 1-2-9" equals "1-2-9,0-1-5"; an empty string gives an empty set.
std::set<QString> gtidSet(const QString& position) {
    std::set<QString> parts;
    for (const QString& part : position.split(u',', Qt::SkipEmptyParts)) parts.insert(part.trimmed());
    return parts;
}

// The first whole second at which the snapshot certainly lies behind: an earlier moment is refused.
std::optional<QDateTime> firstMomentAfterSnapshot(const BinlogCoordinates& from) {
    const QDateTime snapshot = snapshotMoment(from);
    if (!snapshot.isValid()) return std::nullopt;
    // Margin added, then rounded up to a whole second: a snapshot at 10.300 s gives 10.800 and
    // second 11; at 10.600 s it gives 11.100 and second 12. An invalid snapshot moment sets no
    // lower bound.
    const qint64 ms = snapshot.toMSecsSinceEpoch() + kSnapshotMarginMs;
    return QDateTime::fromSecsSinceEpoch((ms + 999) / 1000).toLocalTime();
}

void checkMoment(const LogServerState& server, const BinlogReplay& replay) {
    // Compared in whole seconds against the server's clock, so a moment later in the current
    // second still passes.
    if (replay.until.toSecsSinceEpoch() > server.nowSeconds)
        throw Failure(QStringLiteral("O momento %1 ainda não chegou no servidor (agora são %2 aqui)")
                          .arg(momentText(replay.until),
                               momentText(QDateTime::fromSecsSinceEpoch(server.nowSeconds).toLocalTime())));
    const std::optional<QDateTime> first = firstMomentAfterSnapshot(replay.from);
    // Without a known snapshot moment only the clock check applies.
    if (first && replay.until < *first)
        throw Failure(
            QStringLiteral("O momento %1 é anterior à fotografia do banco que este backup tirou, ou cai no "
                           "mesmo segundo que ela (%2 UTC); escolha um momento a partir de %3")
                .arg(momentText(replay.until), replay.from.snapshotUtc, momentText(*first)));
}

void checkOrigin(const LogServerState& server, const BinlogReplay& replay) {
    const BinlogCoordinates& from = replay.from;
    // The ids are compared only when both the archive and the server report one.
    if (from.serverId && server.serverId && *from.serverId != *server.serverId)
        throw Failure(QStringLiteral("Os logs binários deste servidor não são os do servidor do backup: "
                                     "server_id %1 aqui, %2 no backup")
                          .arg(*server.serverId)
                          .arg(*from.serverId));
    for (const ServerBinlog& log : server.logs) {
        // A log of size 0 is treated as unknown and not compared.
        if (log.file == from.file && log.size != 0 && from.position > log.size)
            throw Failure(
                QStringLiteral("A posição %1 do backup passa do fim do log binário %2 deste servidor "
                               "(%3 bytes): os logs não são os do servidor do backup")
                    .arg(from.position)
                    .arg(from.file)
                    .arg(log.size));
    }
    // The GTID checks run only when the server answered BINLOG_GTID_POS and the archive recorded a
    // GTID.
    if (!server.gtidAsked || from.gtid.isEmpty()) return;
    if (server.positionMissing)
        throw Failure(
            QStringLiteral("Nenhum evento começa na posição %1 do log binário %2 deste servidor: os "
                           "logs não são os do servidor do backup")
                .arg(from.position)
                .arg(from.file));
    // Set comparison: the same GTIDs in another order or spacing pass; an empty answer is shown as
    // "vazio".
    if (gtidSet(server.gtidAt) != gtidSet(from.gtid))
        throw Failure(QStringLiteral("Os logs binários deste servidor não são os do servidor do backup: na "
                                     "posição %1 de %2 o GTID é %3 aqui e %4 no backup")
                          .arg(from.position)
                          .arg(from.file, server.gtidAt.isEmpty() ? QStringLiteral("vazio") : server.gtidAt,
                               from.gtid));
}

}  // namespace

LogServerState logServerState(const SqlClient& source, const BinlogCoordinates& from) {
    LogServerState state;
    const QList<QStringList> rows = source.run(QStringLiteral(
        "SELECT UNIX_TIMESTAMP(), TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), NOW()), @@server_id"));
    // An empty answer, or one with fewer than three columns, is refused before any field is read.
    if (rows.isEmpty() || rows.first().size() < 3)
        throw Failure(QStringLiteral("O servidor não respondeu com seu relógio"));
    state.nowSeconds = rows.first().at(0).toLongLong();
    state.utcOffsetSeconds = rows.first().at(1).toInt();
    bool ok = false;
    // A server_id that does not parse as unsigned leaves serverId unset, which turns off the id
    // checks later.
    const uint id = rows.first().at(2).toUInt(&ok);
    if (ok) state.serverId = id;
    state.logs = serverBinaryLogs(source);
    // A failing query leaves gtidAsked false, so the GTID checks are skipped rather than the
    // replay refused.
    try {
        // NULL where no event starts at the position; the file name is checked to be a plain name.
        const QList<QStringList> gtid =
            source.run(QStringLiteral("SELECT IFNULL(BINLOG_GTID_POS(%1, %2), '-')")
                           .arg(quoteString(from.file))
                           .arg(from.position));
        // '-' is the IFNULL marker for no event at the position; an empty result leaves gtidAsked
        // false.
        if (!gtid.isEmpty() && !gtid.first().isEmpty()) {
            state.gtidAsked = true;
            state.positionMissing = gtid.first().first() == QStringLiteral("-");
            if (!state.positionMissing) state.gtidAt = gtid.first().first();
        }
    } catch (const Failure&) {
        // A server without the function (MySQL) is judged by its id and log sizes alone.
    }
    return state;
}

namespace {

// What the configured server says of itself, when its logs go on from where the archived ones end
// (end: their last transaction's GTID, their server's id): the same server, its logs reaching back
// there, a transaction boundary there. Throws Failure saying what differs.
LogServerState serverGoingOn(const SqlClient& source, const BinlogCoordinates& end) {
    LogServerState server = logServerState(source, end);
    QStringList names;
    for (const ServerBinlog& log : server.logs) names << log.file;
    // The server's logs must still reach back to the file where the archived ones end.
    checkLogsReachBack(names, end.file);
    if (server.serverId && end.serverId && *server.serverId != *end.serverId)
        throw Failure(QStringLiteral("server_id %1 no servidor, %2 nos logs arquivados")
                          .arg(*server.serverId)
                          .arg(*end.serverId));
    for (const ServerBinlog& log : server.logs)
        if (log.file == end.file && log.size != 0 && end.position > log.size)
            throw Failure(QStringLiteral("a posição %1 passa do fim de %2 no servidor")
                              .arg(end.position)
                              .arg(end.file));
    // Here one GTID, the last archived transaction, only has to be a member of the server's set at
    // that position; checkOrigin instead needs the two sets to be equal.
    if (server.gtidAsked &&
        (server.positionMissing || (!end.gtid.isEmpty() && gtidSet(server.gtidAt).count(end.gtid) == 0)))
        throw Failure(QStringLiteral("o servidor não tem a transação %1 em %2 posição %3")
                          .arg(end.gtid, end.file)
                          .arg(end.position));
    return server;
}

}  // namespace

bool planArchivedReplay(BinlogReplay& replay, const SqlClient& source) {
    const binlog::ArchivedRange& range = *replay.archived;
    // The folder only names where the logs lie in messages; it is empty when the range has no
    // files.
    const QString folder = range.files.isEmpty() ? QString() : QFileInfo(range.files.first()).absolutePath();
    // Logs of another server are dropped; false makes plannedReplay fall back to the server's logs
    // alone.
    if (replay.from.serverId && range.serverId != *replay.from.serverId) {
        say(QStringLiteral(
                "Os logs binários arquivados em %1 são de outro servidor (server_id %2, %3 no backup); "
                "não são usados.")
                .arg(folder)
                .arg(range.serverId)
                .arg(*replay.from.serverId));
        replay.archived.reset();
        return false;
    }
    // A last event time of 0 means nothing after the start, so the archived logs are dropped the
    // same way.
    if (range.end.lastEventTime == 0) {
        replay.archived.reset();
        return false;
    }
    // The moment is checked against this machine's clock, as the server may never be consulted on
    // this path.
    const QDateTime here = QDateTime::currentDateTime();
    LogServerState local;
    local.nowSeconds = here.toSecsSinceEpoch();
    local.utcOffsetSeconds = here.offsetFromUtc();
    checkMoment(local, replay);
    const QDateTime archivedUntil = QDateTime::fromSecsSinceEpoch(range.end.lastEventTime).toLocalTime();
    // The archived logs alone suffice only when their last event is strictly later than the
    // moment: last event 1000 with until 999 skips the server; until 1000 goes on to it.
    if (std::int64_t(range.end.lastEventTime) > replay.until.toSecsSinceEpoch()) {
        replay.fromServer = false;
        say(QStringLiteral(
                "Os logs binários arquivados em %1 cobrem o momento pedido: o servidor configurado não "
                "é consultado.")
                .arg(folder));
        say(momentLine(replay.until, local.utcOffsetSeconds));
        return true;
    }
    // After the archived logs, the server's own: only those of the same server, going on from there.
    const BinlogCoordinates end{
        range.end.file, range.end.position, range.lastGtid, range.serverId, {}, {}, {}};
    try {
        const LogServerState server = serverGoingOn(source, end);
        replay.fromServer = true;
        say(QStringLiteral("Os logs binários arquivados em %1 vão até %2 (%3 posição %4); o restante vem do "
                           "servidor configurado.")
                .arg(folder, momentText(archivedUntil), end.file)
                .arg(end.position));
        say(momentLine(replay.until, server.utcOffsetSeconds));
    } catch (const Failure& f) {
        replay.fromServer = false;
        say(QStringLiteral("Os logs binários arquivados em %1 vão até %2; o servidor configurado não tem o "
                           "restante (%3): o banco fica como estava na última transação arquivada.")
                .arg(folder, momentText(archivedUntil), f.message()));
        say(momentLine(replay.until, local.utcOffsetSeconds));
    }
    return true;
}

void checkReplayAgainst(const LogServerState& server, const BinlogReplay& replay) {
    // Clock and snapshot first, then that the logs reach back, then that they are the backup
    // server's.
    checkMoment(server, replay);
    QStringList names;
    for (const ServerBinlog& log : server.logs) names << log.file;
    checkLogsReachBack(names, replay.from.file);
    checkOrigin(server, replay);
}

QString momentLine(const QDateTime& until, int serverUtcOffsetSeconds) {
    // The offset is taken from until itself; the server's wall clock is added only when its offset
    // differs. Until at 14:55 local (UTC-03:00) with a server at offset 0 is 17:55 in UTC plus 0,
    // shown as "17:55 no servidor".
    const int here = until.offsetFromUtc();
    QString line = QStringLiteral("Momento pedido: %1 aqui (%2)").arg(momentText(until), offsetText(here));
    if (here != serverUtcOffsetSeconds)
        line += QStringLiteral(" = %1 no servidor (%2)")
                    .arg(momentText(until.toUTC().addSecs(serverUtcOffsetSeconds)),
                         offsetText(serverUtcOffsetSeconds));
    return line + u'.';
}

void replayLogs(const SqlServer& source, const SqlServer& target, const BinlogReplay& replay,
                RunSystem& system) {
    // With archived logs, a line first says their part of the replay.
    if (replay.archived)
        say(QStringLiteral(
                "Reaplicando os logs binários arquivados desde %1 posição %2 até %3 no banco %4...")
                .arg(replay.from.file)
                .arg(replay.from.position)
                .arg(momentText(replay.until), quoteIdentifier(replay.target)));
    if (replay.fromServer) {
        // The server's part starts where the archived logs end, or at the archive's own
        // coordinates when there are none.
        const QString file = replay.archived ? replay.archived->end.file : replay.from.file;
        const std::uint64_t position = replay.archived ? replay.archived->end.position : replay.from.position;
        say(QStringLiteral(
                "Reaplicando os logs binários do servidor desde %1 posição %2 até %3 no banco %4...")
                .arg(file)
                .arg(position)
                .arg(momentText(replay.until), quoteIdentifier(replay.target)));
    }
    // The progress line is created on the first callback, when the total is first known; with no
    // callback there is none to finish.
    std::optional<ProgressLine> progress;
    const bool statements = replayBinaryLogs(
        source, target, replay,
        [&](std::uint64_t done, std::uint64_t total) {
            if (!progress)
                progress.emplace(QStringLiteral("Reaplicando"), total, ProgressLine::WhenNotTerminal::Lines);
            progress->update(done);
        },
        [&system] { system.checkStop(); });
    if (progress) progress->finish();
    say(QStringLiteral("Logs binários reaplicados até %1 no banco %2.")
            .arg(momentText(replay.until), quoteIdentifier(replay.target)));
    // When replayBinaryLogs reports statement events, the user is told which changes may be
    // missing.
    if (statements)
        say(QStringLiteral(
                "Atenção: os logs trazem mudanças gravadas como instruções (binlog_format STATEMENT "
                "ou MIXED); as feitas com outro banco padrão (USE outro; UPDATE %1.tabela ...) não "
                "são reaplicadas. Para tê-las, use binlog_format=ROW no servidor.")
                .arg(quoteIdentifier(replay.database)));
}

}  // namespace tervalo
