#include "restore/binlog_replay.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include <unistd.h>

#include <QFileInfo>
#include <QStandardPaths>

#include "platform/child_process.h"
#include "platform/client_arguments.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

const QString kUntilFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Piece of the binlog tool's output handed to the client per step.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

// How long the binlog tool and a client are given to end on SIGTERM before SIGKILL.
constexpr std::chrono::seconds kToolStopGrace{10};

// A log's place in the server's sequence: its base name and the number after the last dot
// ("binlog" and 2 for "binlog.000002").
struct LogOrder {
    QString base;
    qulonglong number = 0;
    bool numbered = false;
};

LogOrder logOrder(const QString& file) {
    const qsizetype dot = file.lastIndexOf(u'.');
    LogOrder order{file, 0, false};
    if (dot < 0) return order;
    bool ok = false;
    const qulonglong number = file.sliced(dot + 1).toULongLong(&ok);
    if (!ok) return order;
    return {file.first(dot), number, true};
}

// Whether log a comes after log b in the server's sequence.
bool logAfter(const QString& a, const QString& b) {
    const LogOrder x = logOrder(a);
    const LogOrder y = logOrder(b);
    if (x.numbered && y.numbered && x.base == y.base) return x.number > y.number;
    return a > b;
}

// A database name as --database and --rewrite-db='from->to' take it: the tool cuts the latter at
// "->" and drops blanks around each side.
void checkToolName(const QString& name) {
    if (name.isEmpty() || name.contains(QStringLiteral("->")) || name.trimmed() != name ||
        name.contains(u'\n'))
        throw Failure(
            QStringLiteral("O nome de banco \"%1\" não pode ser usado na reaplicação dos logs binários")
                .arg(name));
}

void checkToolEnd(const QString& program, const SpawnResult& result) {
    const QString end = describeEnd(program, result, SignalWording::KilledBy);
    if (!end.isEmpty()) throw Failure(end + u'.');
}

// Ends a child that still runs and collects it.
void endChild(ChildProcess& child) {
    child.stop(kToolStopGrace);
}

}  // namespace

QString momentText(const QDateTime& moment) {
    return moment.toString(kUntilFormat);
}

std::optional<QDateTime> parseUntilMoment(const QString& text) {
    QDateTime moment = QDateTime::fromString(text, kUntilFormat);
    // fromString also takes a day that the clock skips (a change to summer time): it must give back
    // the same text.
    if (!moment.isValid() || momentText(moment) != text) return std::nullopt;
    return moment;
}

QString untilDatabaseName(const QString& database, const QDateTime& until) {
    const QString suffix = QStringLiteral("_ate_") + until.toString(QStringLiteral("yyyyMMdd_HHmm"));
    QString base = database.left(64 - suffix.size());
    if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    return base + suffix;
}

void checkReplayable(const ArchiveManifest& manifest, const QDateTime& until) {
    if (!manifest.binlog)
        throw Failure(
            QStringLiteral("Este backup não tem as coordenadas dos logs binários: não pode ser "
                           "levado a outro momento"));
    const QDateTime taken = manifestLocalTime(manifest.started);
    if (!taken.isValid() || until < taken)
        throw Failure(QStringLiteral("O momento %1 é anterior a este backup, feito em %2")
                          .arg(momentText(until), momentText(taken)));
}

void checkLogsReachBack(const QStringList& serverLogs, const QString& file) {
    if (serverLogs.isEmpty())
        throw Failure(QStringLiteral("O servidor não tem logs binários (log_bin desligado)"));
    if (logAfter(serverLogs.first(), file))
        throw Failure(QStringLiteral("Os logs binários do servidor começam em %1, depois deste backup")
                          .arg(serverLogs.first()));
    if (!serverLogs.contains(file))
        throw Failure(QStringLiteral("Os logs binários do servidor não incluem %1").arg(file));
}

QList<ServerBinlog> serverBinaryLogs(const SqlClient& server) {
    QList<QStringList> rows;
    try {
        rows = server.run(QStringLiteral("SHOW BINARY LOGS"));
    } catch (const Failure& e) {
        const QString refused = missingRight(server, e, QStringLiteral("listar os logs binários"),
                                             QStringLiteral("BINLOG MONITOR ON *.*"));
        if (refused.isEmpty()) throw;
        throw Failure(refused);
    }
    QList<ServerBinlog> logs;
    for (const QStringList& row : rows) {
        if (row.isEmpty()) continue;
        logs.append({row.first(), row.size() > 1 ? row.at(1).toULongLong() : 0});
    }
    return logs;
}

QString binlogToolProgram() {
    if (!QStandardPaths::findExecutable(QStringLiteral("mariadb-binlog")).isEmpty())
        return QStringLiteral("mariadb-binlog");
    return QStringLiteral("mysqlbinlog");
}

QStringList binlogToolArguments(const QString& program, const SqlServer& server, const BinlogReplay& replay,
                                bool withOptionFile) {
    checkToolName(replay.database);
    checkToolName(replay.target);
    if (!validBinlogFileName(replay.from.file))
        throw Failure(QStringLiteral("Nome de log binário inválido: ") + replay.from.file);
    const ConnectionSettings& settings = server.settings;
    QStringList arguments{program};
    // Honoured only in first place; the option file is the pipe on that descriptor.
    if (withOptionFile) arguments << QStringLiteral("--defaults-extra-file=") + optionFilePath();
    arguments << QStringLiteral("--read-from-remote-server");
    if (!server.socket.isEmpty()) {
        arguments << QStringLiteral("--protocol=socket") << QStringLiteral("--socket=") + server.socket;
    } else {
        arguments << QStringLiteral("--host=") + settings.host
                  << QStringLiteral("--port=%1").arg(settings.port);
        if (settings.host == QStringLiteral("localhost")) arguments << QStringLiteral("--protocol=socket");
    }
    arguments << QStringLiteral("--user=") + settings.user
              << QStringLiteral("--start-position=%1").arg(replay.from.position)
              << QStringLiteral("--to-last-log")
              // The tool reads the moment in the local time of this machine, as the server writes
              // it when both share a clock and zone.
              << QStringLiteral("--stop-datetime=") + momentText(replay.until)
              << QStringLiteral("--database=") + replay.database;
    if (replay.target != replay.database)
        arguments << QStringLiteral("--rewrite-db=") + replay.database + QStringLiteral("->") + replay.target;
    return arguments << replay.from.file;
}

namespace {

// The bytes of the logs from the coordinates on: the progress line's total.
std::uint64_t bytesToReplay(const QList<ServerBinlog>& logs, const BinlogCoordinates& from) {
    std::uint64_t total = 0;
    for (const ServerBinlog& log : logs) {
        if (logAfter(from.file, log.file)) continue;
        total += log.file == from.file ? (log.size > from.position ? log.size - from.position : 0) : log.size;
    }
    return total;
}

// The client that applies the events: into the target database only, reading no client command
// from them (the tool's DELIMITER lines are the one it needs, and binary mode keeps that).
QStringList replayClientArguments(const SqlServer& target, const QString& database, bool withOptionFile) {
    return mysqlArguments(target, withOptionFile) + SqlClient::untrustedInputFlags()
           << QStringLiteral("--") << database;
}

// How the copying of the tool's output into the client ended.
struct PipeEnd {
    bool clientGone = false;
    int readError = 0;
};

// Copies the tool's output into the client until its end, a client that went away or a read
// error; a stop (checkStop throws) ends both programs.
PipeEnd pipeEvents(ChildProcess& tool, ChildProcess& client, std::uint64_t total, StatementEventScan& scan,
                   const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                   const std::function<void()>& checkStop) {
    PipeEnd end;
    std::uint64_t done = 0;
    try {
        std::vector<char> piece(kPiece);
        for (;;) {
            if (checkStop) checkStop();
            const ssize_t n = readFull(tool.outputDescriptor(), piece.data(), piece.size());
            if (n < 0) {
                end.readError = errno;
                break;
            }
            if (n == 0) break;
            scan.feed(piece.data(), std::size_t(n));
            if (!client.writeInput(piece.data(), std::size_t(n))) {
                end.clientGone = true;
                break;
            }
            done += std::uint64_t(n);
            if (progress) progress(done, total);
            // readFull stops short only at the end of the output.
            if (std::size_t(n) < piece.size()) break;
        }
    } catch (...) {
        endChild(tool);
        endChild(client);
        throw;
    }
    return end;
}

}  // namespace

namespace {

// Runs the binlog tool (its arguments from toolArguments, password for a server) into the client
// on target, as replayBinaryLogs says.
bool pipeReplay(const QString& program, const QString& password,
                const std::function<QStringList(bool)>& toolArguments, const SqlServer& target,
                const BinlogReplay& replay, std::uint64_t total,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                const std::function<void()>& checkStop) {
    ChildOptions clientOptions;
    clientOptions.input = ChildOptions::Input::Pipe;
    ChildProcess client;
    startClient(
        client, QStringLiteral("mysql"), target.settings.password,
        [&](bool withOptionFile) { return replayClientArguments(target, replay.target, withOptionFile); },
        clientOptions);
    ChildOptions toolOptions;
    toolOptions.output = ChildOptions::Output::Pipe;
    ChildProcess tool;
    try {
        startClient(tool, program, password, toolArguments, toolOptions);
    } catch (...) {
        endChild(client);
        throw;
    }

    StatementEventScan scan;
    const PipeEnd end = pipeEvents(tool, client, total, scan, progress, checkStop);
    client.closeInput();
    if (end.clientGone || end.readError != 0) endChild(tool);
    const SpawnResult toolEnd = tool.wait();
    const SpawnResult clientEnd = client.wait();
    // The client's failure explains a tool that lost its reader; otherwise the tool speaks first.
    SqlClient::checkEnd(clientEnd);
    if (end.readError != 0)
        throw Failure(QStringLiteral("Não foi possível ler a saída do %1: ").arg(program) +
                      systemErrorText(end.readError));
    checkToolEnd(program, toolEnd);
    return scan.found();
}

}  // namespace

QString archivedLogsBeside(const QString& archivePath) {
    return QFileInfo(archivePath).absolutePath() + QStringLiteral("/binlog/");
}

QStringList archivedToolArguments(const QString& program, const BinlogReplay& replay) {
    checkToolName(replay.database);
    checkToolName(replay.target);
    if (!replay.archived) return {};
    // No option file of the user's: the tool reads these files and nothing else decides how.
    QStringList arguments{program, QStringLiteral("--no-defaults"),
                          QStringLiteral("--start-position=%1").arg(replay.archived->firstOffset)};
    // The file being written ends within a transaction: the tool stops at its last whole one.
    if (replay.archived->lastStop)
        arguments << QStringLiteral("--stop-position=%1").arg(*replay.archived->lastStop);
    arguments << QStringLiteral("--stop-datetime=") + momentText(replay.until)
              << QStringLiteral("--database=") + replay.database;
    if (replay.target != replay.database)
        arguments << QStringLiteral("--rewrite-db=") + replay.database + QStringLiteral("->") + replay.target;
    return arguments + replay.archived->files;
}

bool replayBinaryLogs(const SqlServer& source, const SqlServer& target, const BinlogReplay& replay,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                      const std::function<void()>& checkStop) {
    const QString program = binlogToolProgram();
    bool statements = false;
    if (replay.archived) {
        std::uint64_t total = 0;
        for (const QString& file : replay.archived->files) total += std::uint64_t(QFileInfo(file).size());
        const QStringList arguments = archivedToolArguments(program, replay);
        statements = pipeReplay(
            program, QString(), [&](bool) { return arguments; }, target, replay, total, progress, checkStop);
    }
    if (!replay.fromServer) return statements;
    BinlogReplay rest = replay;
    if (replay.archived)
        rest.from =
            BinlogCoordinates{replay.archived->end.file, replay.archived->end.position, {}, {}, {}, {}, {}};
    const QList<ServerBinlog> logs = serverBinaryLogs(SqlClient(source));
    QStringList names;
    for (const ServerBinlog& log : logs) names << log.file;
    checkLogsReachBack(names, rest.from.file);
    const std::uint64_t total = bytesToReplay(logs, rest.from);
    // The tool's arguments are checked before the client starts.
    binlogToolArguments(program, source, rest, false);
    return pipeReplay(
               program, source.settings.password,
               [&](bool withOptionFile) {
                   return binlogToolArguments(program, source, rest, withOptionFile);
               },
               target, rest, total, progress, checkStop) ||
           statements;
}

namespace {

// How much of a line is looked at: an event's header line whole, of any other line its first word.
constexpr qsizetype kHeaderLine = 256;
constexpr qsizetype kLineStart = 24;

bool startsWithWord(const QByteArray& line, const char* word) {
    const QByteArray w(word);
    return line.size() >= w.size() && line.first(w.size()).toUpper() == w &&
           (line.size() == w.size() || std::isalnum(static_cast<unsigned char>(line[w.size()])) == 0);
}

}  // namespace

void StatementEventScan::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !found_; ++i) {
        const char c = data[i];
        if (c == '\n') {
            lineStart();
            atStart_ = true;
            continue;
        }
        if (atStart_) {
            start_.clear();
            collecting_ = true;
            atStart_ = false;
        }
        if (!collecting_) continue;
        start_.append(c);
        if (start_.size() >= (start_.startsWith('#') ? kHeaderLine : kLineStart)) lineStart();
    }
}

// Judges the line whose first bytes start_ holds, once: a Query event's header line opens its text,
// any other comment line closes it; within it, the first line that is not one of the tool's own
// settings or transaction lines is the statement.
void StatementEventScan::lineStart() {
    if (!collecting_) return;
    collecting_ = false;
    const QByteArray& line = start_;
    if (line.startsWith('#')) {
        // "#<date> <time> server id N  end_log_pos N ... \tQuery\tthread_id=..."; "# at N" closes too.
        inQuery_ = line.contains("\tQuery\t");
        return;
    }
    if (!inQuery_ || line.isEmpty() || line.startsWith("/*!")) return;
    for (const char* setting : {"SET", "USE", "BEGIN", "START", "COMMIT", "ROLLBACK", "XA", "DELIMITER"})
        if (startsWithWord(line, setting)) return;
    inQuery_ = false;
    for (const char* change : {"INSERT", "UPDATE", "DELETE", "REPLACE", "LOAD"})
        if (startsWithWord(line, change)) found_ = true;
}

}  // namespace tervalo
