#include "restore/point_in_time.h"

#include <cmath>
#include <optional>
#include <set>

#include "platform/failure.h"
#include "platform/progress_line.h"
#include "restore/restore_output.h"
#include "restore/server_databases.h"

namespace tervalo {

namespace {

// The snapshot is taken just after the moment the backup recorded (the dump's connection and first
// statements): a moment within this margin after it may already lie inside the snapshot.
constexpr qint64 kSnapshotMarginMs = 500;

QString offsetText(int seconds) {
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(seconds < 0 ? u'-' : u'+')
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::set<QString> gtidSet(const QString& position) {
    std::set<QString> parts;
    for (const QString& part : position.split(u',', Qt::SkipEmptyParts)) parts.insert(part.trimmed());
    return parts;
}

// The first whole second at which the snapshot certainly lies behind: an earlier moment is refused.
std::optional<QDateTime> firstMomentAfterSnapshot(const BinlogCoordinates& from) {
    const QDateTime snapshot = snapshotMoment(from);
    if (!snapshot.isValid()) return std::nullopt;
    const qint64 ms = snapshot.toMSecsSinceEpoch() + kSnapshotMarginMs;
    return QDateTime::fromSecsSinceEpoch((ms + 999) / 1000).toLocalTime();
}

void checkMoment(const LogServerState& server, const BinlogReplay& replay) {
    if (replay.until.toSecsSinceEpoch() > server.nowSeconds)
        throw Failure(QStringLiteral("O momento %1 ainda não chegou no servidor (agora são %2 aqui)")
                          .arg(momentText(replay.until),
                               momentText(QDateTime::fromSecsSinceEpoch(server.nowSeconds).toLocalTime())));
    const std::optional<QDateTime> first = firstMomentAfterSnapshot(replay.from);
    if (first && replay.until < *first)
        throw Failure(
            QStringLiteral("O momento %1 é anterior à fotografia do banco que este backup tirou, ou cai no "
                           "mesmo segundo que ela (%2 UTC); escolha um momento a partir de %3")
                .arg(momentText(replay.until), replay.from.snapshotUtc, momentText(*first)));
}

void checkOrigin(const LogServerState& server, const BinlogReplay& replay) {
    const BinlogCoordinates& from = replay.from;
    if (from.serverId && server.serverId && *from.serverId != *server.serverId)
        throw Failure(QStringLiteral("Os logs binários deste servidor não são os do servidor do backup: "
                                     "server_id %1 aqui, %2 no backup")
                          .arg(*server.serverId)
                          .arg(*from.serverId));
    for (const ServerBinlog& log : server.logs) {
        if (log.file == from.file && log.size != 0 && from.position > log.size)
            throw Failure(
                QStringLiteral("A posição %1 do backup passa do fim do log binário %2 deste servidor "
                               "(%3 bytes): os logs não são os do servidor do backup")
                    .arg(from.position)
                    .arg(from.file)
                    .arg(log.size));
    }
    if (!server.gtidAsked || from.gtid.isEmpty()) return;
    if (server.positionMissing)
        throw Failure(
            QStringLiteral("Nenhum evento começa na posição %1 do log binário %2 deste servidor: os "
                           "logs não são os do servidor do backup")
                .arg(from.position)
                .arg(from.file));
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
    if (rows.isEmpty() || rows.first().size() < 3)
        throw Failure(QStringLiteral("O servidor não respondeu com seu relógio"));
    state.nowSeconds = rows.first().at(0).toLongLong();
    state.utcOffsetSeconds = rows.first().at(1).toInt();
    bool ok = false;
    const uint id = rows.first().at(2).toUInt(&ok);
    if (ok) state.serverId = id;
    state.logs = serverBinaryLogs(source);
    try {
        // NULL where no event starts at the position; the file name is checked to be a plain name.
        const QList<QStringList> gtid =
            source.run(QStringLiteral("SELECT IFNULL(BINLOG_GTID_POS(%1, %2), '-')")
                           .arg(quoteString(from.file))
                           .arg(from.position));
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

void checkReplayAgainst(const LogServerState& server, const BinlogReplay& replay) {
    checkMoment(server, replay);
    QStringList names;
    for (const ServerBinlog& log : server.logs) names << log.file;
    checkLogsReachBack(names, replay.from.file);
    checkOrigin(server, replay);
}

QString momentLine(const QDateTime& until, int serverUtcOffsetSeconds) {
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
    say(QStringLiteral("Reaplicando os logs binários do servidor desde %1 posição %2 até %3 no banco %4...")
            .arg(replay.from.file)
            .arg(replay.from.position)
            .arg(momentText(replay.until), quoteIdentifier(replay.target)));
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
    if (statements)
        say(QStringLiteral(
                "Atenção: os logs trazem mudanças gravadas como instruções (binlog_format STATEMENT "
                "ou MIXED); as feitas com outro banco padrão (USE outro; UPDATE %1.tabela ...) não "
                "são reaplicadas. Para tê-las, use binlog_format=ROW no servidor.")
                .arg(quoteIdentifier(replay.database)));
}

}  // namespace tervalo
