/*
 * Follows a server's binary log as a replica and copies each event into the archive through
 * ArchiveWriter. run() takes the archive lock, recovers the file being written and picks a resume
 * point. It then loops over follow(), which connects, prepares the session and passes every
 * streamed event through handle() and afterEvent(). resume_ moves only at transaction boundaries
 * and rotations, so each reconnection restarts after the last whole transaction. Error 1236 goes
 * to lost(), which files a ticket and restarts from the server's oldest log; any other failure
 * waits with a doubling backoff.
 */
#include "binlog/binlog_follower.h"

#include <optional>
#include <thread>

#include <fcntl.h>
#include <mysql.h>
// After mysql.h, whose types it uses.
#include <mariadb_rpl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QFile>

#include "backup/run_ticket.h"
#include "backup/shrink_alarm.h"
#include "binlog/binlog_archive.h"
#include "binlog/binlog_events.h"
#include "config/configuration.h"
#include "dump/archive_manifest.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "platform/private_files.h"

namespace tervalo::binlog {

namespace {

using Clock = std::chrono::steady_clock;

// The server ends a replica's stream with this when it cannot read the log asked for (purged, or
// a position past its end).
constexpr unsigned kFatalReadingBinlog = 1236;
// The heartbeat the server sends while it has nothing else, and how long a silent link is given.
constexpr unsigned kHeartbeatSeconds = 1;
// Longer than the heartbeat period, so an idle but live link sends something within it.
constexpr unsigned kReadTimeoutSeconds = 3;
constexpr unsigned kConnectTimeoutSeconds = 5;

// The title of the ticket lost() files.
const QString kLostTitle = QStringLiteral("LOGS BINÁRIOS PERDIDOS");

// A failure of the link or the server: the follower waits and connects again.
class StreamFailure : public Failure {
public:
    // code is the replication or client error number; follow() compares it with
    // kFatalReadingBinlog.
    StreamFailure(const QString& message, unsigned code) : Failure(message), code_(code) {}
    unsigned code() const { return code_; }

private:
    unsigned code_;
};

QString position(const QString& file, std::uint64_t at) {
    return QStringLiteral("%1 posição %2").arg(file).arg(at);
}

// The id this follower gives itself as a replica: the server drops an earlier replica with the
// same id, so each program folder has its own, far from the ids servers are usually given.
std::uint32_t replicaId(const QString& programFolder) {
    // Keeps the low 24 bits of the folder's hash under a fixed top byte, so every id falls in
    // 0x7A000000–0x7AFFFFFF.
    return 0x7A000000U | (qHash(programFolder) & 0x00FFFFFFU);
}

// One lock per archive folder: two followers would write the same files.
UniqueFd lockArchive(const QString& folder) {
    // The folder ends in '/', so the lock is a file ".trava" inside the archive folder.
    const QByteArray path = QFile::encodeName(folder + QStringLiteral(".trava"));
    // O_NOFOLLOW refuses a symbolic link at that path, and the file is created readable by its
    // owner only.
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const int error = errno;
        throw Failure(QStringLiteral("Não foi possível criar ") + folder + QStringLiteral(".trava: ") +
                      systemErrorText(error));
    }
    // LOCK_NB makes a second follower fail at once instead of waiting. The lock lasts as long as
    // the returned descriptor stays open, which Follower keeps in lock_.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw Failure(QStringLiteral("Outro tervalo-binlog já segue os logs binários em ") + folder);
    return fd;
}

// Where to start with an empty archive: the newest backup's coordinates, when it has them.
std::optional<ArchiveEnd> newestBackupCoordinates(const Configuration& configuration) {
    try {
        // Tomorrow's date is passed as the bound.
        const std::optional<EarlierArchive> newest = newestEarlierManifest(
            configuration._diretorio + QStringLiteral("backup/"), configuration.fantasia,
            configuration._clientecomunicado, QDate::currentDate().addDays(1));
        // A manifest without binlog coordinates counts as no coordinates; lastEventTime 0 means
        // unknown.
        if (newest && newest->manifest.binlog)
            return ArchiveEnd{newest->manifest.binlog->file, newest->manifest.binlog->position, 0};
    } catch (const Failure&) {
        // A folder that cannot be listed: the server's own position then.
    }
    return std::nullopt;
}

// The server's replication stream on a connection, from a log and position: the events one by one.
class ReplicationStream {
public:
    ReplicationStream(MYSQL* mysql, const QString& file, std::uint64_t start, std::uint32_t replicaId)
        : mysql_(mysql), rpl_(mariadb_rpl_init(mysql)) {
        // Nothing is open yet, so there is no stream error to report.
        if (rpl_ == nullptr)
            throw Failure(QStringLiteral("Não foi possível iniciar a leitura dos logs binários"));
        const QByteArray name = file.toLatin1();
        const auto position = static_cast<unsigned long>(start);
        const unsigned int id = replicaId;
        const unsigned int flags = MARIADB_RPL_BINLOG_SEND_ANNOTATE_ROWS;
        mariadb_rpl_optionsv(rpl_, MARIADB_RPL_FILENAME, name.constData(), std::size_t(name.size()));
        mariadb_rpl_optionsv(rpl_, MARIADB_RPL_START, position);
        mariadb_rpl_optionsv(rpl_, MARIADB_RPL_SERVER_ID, id);
        mariadb_rpl_optionsv(rpl_, MARIADB_RPL_FLAGS, flags);
        if (mariadb_rpl_open(rpl_) != 0) {
            // The error is read before close(), which releases the handle it comes from.
            const StreamFailure f = failure();
            close();
            throw f;
        }
    }
    ~ReplicationStream() { close(); }
    ReplicationStream(const ReplicationStream&) = delete;
    ReplicationStream& operator=(const ReplicationStream&) = delete;

    // The next event, or nullptr when the stream ended (failure() says why).
    const MARIADB_RPL_EVENT* fetch() {
        // The previous event is handed back to the library. The returned pointer stays valid only
        // until the next fetch or close().
        event_ = mariadb_rpl_fetch(rpl_, event_);
        return event_;
    }
    StreamFailure failure() const {
        // The replication handle's error is preferred; the connection's is used when that is 0.
        // With no message at all, a generic text is used.
        unsigned code = rpl_ != nullptr ? mariadb_rpl_errno(rpl_) : 0;
        QString message = rpl_ != nullptr ? QString::fromUtf8(mariadb_rpl_error(rpl_)) : QString();
        if (code == 0) {
            code = mysql_errno(mysql_);
            message = QString::fromUtf8(mysql_error(mysql_));
        }
        return {message.isEmpty() ? QStringLiteral("o servidor encerrou a leitura") : message, code};
    }
    // Both pointers are nulled, so a second call (as from the destructor) does nothing.
    void close() {
        if (event_ != nullptr) mariadb_free_rpl_event(event_);
        event_ = nullptr;
        if (rpl_ != nullptr) mariadb_rpl_close(rpl_);
        rpl_ = nullptr;
    }

private:
    MYSQL* mysql_;
    MARIADB_RPL* rpl_;
    MARIADB_RPL_EVENT* event_ = nullptr;
};

class Follower {
public:
    Follower(Configuration configuration, ConnectionSettings settings, FollowerLimits limits,
             std::function<bool()> stop, std::function<void(const QString&)> log)
        : configuration_(std::move(configuration)),
          settings_(std::move(settings)),
          limits_(limits),
          stop_(std::move(stop)),
          log_(std::move(log)),
          folder_(archiveFolder(configuration_._diretorio)),
          writer_(folder_) {}

    int run();

private:
    // Stopped: a stop was asked for. Again: logs were lost and following restarts at once, without
    // backoff.
    enum class Outcome { Stopped, Again };
    void begin();
    void failed(const Failure& failure);
    Outcome follow();
    void prepare(Connection& connection);
    void handle(const char* event, std::size_t size);
    void afterEvent();
    void closeFile();
    void lost(Connection& connection, const QString& serverMessage);
    void saveState();
    void say(const QString& line) { log_(line); }
    void sleepFor(int seconds);

    Configuration configuration_;
    ConnectionSettings settings_;
    FollowerLimits limits_;
    std::function<bool()> stop_;
    std::function<void(const QString&)> log_;
    QString folder_;
    UniqueFd lock_;
    ArchiveWriter writer_;
    TransactionTracker tracker_;
    // Not written as an event of the file; ArchiveWriter::open puts it at the head of each new
    // file.
    QByteArray formatDescription_;  // the current log's, for each file of the archive
    bool checksums_ = false;
    // Moves only at boundaries and rotations, so a reconnection never starts inside a transaction.
    std::optional<ArchiveEnd> resume_;  // after the last whole transaction
    QString file_;                      // the server's log being read, and the position in it
    std::uint64_t position_ = 0;
    Clock::time_point opened_{};
    Clock::time_point lastSync_{};
    Clock::time_point lastState_{};
    // Whether events were appended since the last sync.
    bool unsynced_ = false;
    std::int64_t lag_ = -1;
    QString lastError_;
    // Whether the current connection has delivered an event; run() uses it to reset the backoff.
    bool connectedOnce_ = false;
};

// The lock is taken before recover(), so no other follower writes while the file being written is
// cut and closed.
void Follower::begin() {
    makePrivateFolder(folder_);
    lock_ = lockArchive(folder_);
    resume_ = writer_.recover();
    // With no file kept, where the last follower stood, then the newest backup's coordinates.
    if (const std::optional<FollowerState> state = readFollowerState(folder_);
        !resume_ && state && validBinlogFileName(state->file) && state->position >= 4)
        resume_ = ArchiveEnd{state->file, state->position, 0};
    if (!resume_) resume_ = newestBackupCoordinates(configuration_);
    if (resume_)
        say(QStringLiteral("Arquivando os logs binários desde ") +
            position(resume_->file, resume_->position) + QStringLiteral(" em ") + folder_);
}

void Follower::failed(const Failure& failure) {
    try {
        // Closing cuts the file to its last whole transaction before the next connection resends
        // the rest. A failure here is only reported.
        closeFile();
    } catch (const Failure& f) {
        say(f.message());
    }
    QString message = failure.message();
    // The text is searched for "privilege" to add the grants that reading needs.
    if (message.contains(QStringLiteral("privilege")))
        message += QStringLiteral(
                       " (a leitura dos logs binários pede os direitos REPLICATION SLAVE e BINLOG MONITOR: "
                       "GRANT REPLICATION SLAVE, BINLOG MONITOR ON *.* TO '%1'@'<máquina>';)")
                       .arg(settings_.user);
    // One line for each new error, not one for each attempt.
    if (message != lastError_) say(QStringLiteral("Erro ao seguir os logs binários: ") + message);
    lastError_ = message;
    // Lag is unknown while there is no link.
    lag_ = -1;
    try {
        saveState();
    } catch (const Failure&) {
        // The state is only shown; following goes on.
    }
    crashPoint("reconexao");
}

int Follower::run() {
    try {
        begin();
    } catch (const Failure& f) {
        say(f.message());
        return kFollowerCannotStart;
    }
    // Waits grow 1, 2, 4… seconds, up to maxBackoffSeconds. A connection that delivered events
    // brings the next wait back to 1 second.
    int backoff = 1;
    while (!stop_()) {
        try {
            // Lost logs restart without sleeping.
            if (follow() == Outcome::Again) continue;  // from the server's oldest log, at once
            break;                                     // stopped
        } catch (const Failure& f) {
            failed(f);
            if (connectedOnce_) backoff = 1;
            connectedOnce_ = false;
            sleepFor(backoff);
            backoff = std::min(backoff * 2, limits_.maxBackoffSeconds);
        }
    }
    // Any failure in this final close or state write returns kFollowerCannotStart instead of
    // kFollowerStopped.
    try {
        closeFile();
        saveState();
    } catch (const Failure& f) {
        say(f.message());
        return kFollowerCannotStart;
    }
    say(QStringLiteral("Seguimento dos logs binários encerrado em ") +
        (resume_ ? position(resume_->file, resume_->position) : QStringLiteral("nenhuma posição")) + u'.');
    return kFollowerStopped;
}

void Follower::sleepFor(int seconds) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
    while (!stop_() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Follower::prepare(Connection& connection) {
    if (!resume_) {
        // Used only with no resume point: the first two columns are the current log and position.
        const QList<QStringList> status = connection.rows(QStringLiteral("SHOW MASTER STATUS"));
        if (status.isEmpty() || status.first().size() < 2)
            throw Failure(QStringLiteral("O servidor não grava logs binários (log_bin desligado)"));
        resume_ = ArchiveEnd{status.first().at(0), status.first().at(1).toULongLong(), 0};
        say(QStringLiteral("Arquivando os logs binários desde a posição atual do servidor, ") +
            position(resume_->file, resume_->position) + QStringLiteral(", em ") + folder_);
    }
    // The events as the server logs them: its checksums, GTID events and annotations kept. The
    // stream's first event (a Rotate the server makes up) already carries the checksum.
    checksums_ =
        connection.queryValue(QStringLiteral("SELECT @@global.binlog_checksum")) != QStringLiteral("NONE");
    // The heartbeat period is given in nanoseconds: 1 s gives 1000000000.
    connection.execute(
        QStringLiteral(
            "SET @master_binlog_checksum = @@global.binlog_checksum, @mariadb_slave_capability = 4, "
            "@master_heartbeat_period = %1")
            .arg(std::uint64_t{kHeartbeatSeconds} * 1000000000ULL));
    // Events after the last whole transaction are streamed again, and the tracker starts between
    // groups.
    file_ = resume_->file;
    position_ = resume_->position;
    tracker_.reset();
}

Follower::Outcome Follower::follow() {
    Connection connection(settings_);
    connection.setConnectTimeout(kConnectTimeoutSeconds);
    connection.setReadTimeout(kReadTimeoutSeconds);
    connection.open();
    prepare(connection);
    ReplicationStream stream(connection.handle(), resume_->file, resume_->position,
                             replicaId(configuration_._diretorio));
    while (!stop_()) {
        const MARIADB_RPL_EVENT* event = stream.fetch();
        if (event == nullptr) {
            const StreamFailure failure = stream.failure();
            // Only 1236 means the log is gone or the position is past its end; anything else goes
            // to run()'s backoff.
            if (failure.code() != kFatalReadingBinlog) throw failure;
            // The stream is released before lost() uses the connection.
            stream.close();
            lost(connection, failure.message());
            return Outcome::Again;
        }
        // The resumption is announced once per connection, and only after an error.
        if (!connectedOnce_) {
            connectedOnce_ = true;
            if (!lastError_.isEmpty())
                say(QStringLiteral("Leitura dos logs binários retomada em ") +
                    position(resume_->file, resume_->position) + u'.');
            lastError_.clear();
        }
        // The packet as it came: the protocol's OK byte, then the event as the log holds it.
        const char* raw = reinterpret_cast<const char*>(event->raw_data);
        // The first byte must be 0, the OK byte, for the rest to be an event.
        if (event->raw_data_size < 1 || raw[0] != 0)
            throw Failure(QStringLiteral("O servidor enviou um evento danificado"));
        handle(raw + 1, event->raw_data_size - 1);
        afterEvent();
    }
    return Outcome::Stopped;
}

void Follower::handle(const char* event, std::size_t size) {
    const std::optional<EventHeader> header = readHeader(event, size);
    // The header's size must equal the bytes received, or the event is refused.
    if (!header || header->size != size)
        throw Failure(QStringLiteral("O servidor enviou um evento danificado"));
    const auto now = static_cast<std::int64_t>(QDateTime::currentSecsSinceEpoch());
    if (header->type == kHeartbeatEvent) {
        // Idle: caught up when the server's log ends where this follower stands.
        if (header->nextPosition == position_ && writer_.betweenTransactions()) lag_ = 0;
        return;
    }
    // Events the server makes up are never archived. An artificial Rotate to another log closes
    // the current file and moves there; one naming the same log changes nothing.
    if ((header->flags & kArtificialFlag) != 0) {
        if (header->type == kRotateEvent) {
            const std::optional<RotateTarget> target = rotateTarget(event, size, checksums_);
            if (target && target->file != file_) {
                closeFile();
                file_ = target->file;
                position_ = target->position;
                // The last known event time is kept, since no transaction was archived here.
                resume_ = ArchiveEnd{file_, position_, resume_ ? resume_->lastEventTime : 0};
            }
        }
        return;
    }
    // Not appended: kept for the head of each new file, and sets whether events carry checksums.
    if (header->type == kFormatDescriptionEvent) {
        formatDescription_ = QByteArray(event, qsizetype(size));
        checksums_ = formatHasChecksums(event, size);
        tracker_.setChecksums(checksums_);
        return;
    }
    // Files open lazily at the first event to archive, starting at position_, the server position
    // where that event begins.
    if (!writer_.isOpen()) {
        if (formatDescription_.isEmpty())
            throw Failure(QStringLiteral("O servidor enviou eventos sem a descrição do formato do log"));
        writer_.open(file_, position_, formatDescription_.constData(),
                     std::size_t(formatDescription_.size()));
        opened_ = Clock::now();
    }
    // The whole event is at hand, so available and size are the same.
    const bool boundary = tracker_.feed(event, size, size);
    writer_.append(event, size, boundary, header->nextPosition);
    unsynced_ = true;
    // Events whose next position is 0 leave the position where it is.
    if (header->nextPosition != 0) position_ = header->nextPosition;
    if (!boundary) return;
    resume_ = ArchiveEnd{file_, position_, header->timestamp};
    lag_ = std::max<std::int64_t>(0, now - std::int64_t(header->timestamp));
    // A Rotate from the log itself ends the file, so each archive file covers one server log. The
    // new log starts at the Rotate's position.
    if (header->type == kRotateEvent) {
        const std::optional<RotateTarget> target = rotateTarget(event, size, checksums_);
        // Crash test point between archiving the Rotate and closing the file.
        crashPoint("rotacao");
        closeFile();
        if (target) {
            file_ = target->file;
            position_ = target->position;
            resume_ = ArchiveEnd{file_, position_, header->timestamp};
        }
        return;
    }
    // Size or age limits close a file only here, at a boundary.
    if (writer_.bytes() >= limits_.closeBytes || Clock::now() - opened_ >= limits_.closeAfter) closeFile();
}

void Follower::afterEvent() {
    const Clock::time_point now = Clock::now();
    // Closes an aged file also when no new transaction ends, as after heartbeats, provided it
    // stands between transactions.
    if (writer_.isOpen() && writer_.betweenTransactions() && now - opened_ >= limits_.closeAfter) closeFile();
    // Flushes at most once per syncEvery, and only when something was appended.
    if (unsynced_ && now - lastSync_ >= limits_.syncEvery) {
        writer_.sync();
        unsynced_ = false;
        lastSync_ = now;
    }
    // The state file is rewritten every stateEvery.
    if (now - lastState_ >= limits_.stateEvery) saveState();
}

void Follower::closeFile() {
    writer_.close();
    // The writer's close flushes, so nothing is left unsynced.
    unsynced_ = false;
}

void Follower::lost(Connection& connection, const QString& serverMessage) {
    // What the server still has, asked on a link of its own: the stream's link is spent.
    connection.close();
    const QList<QStringList> logs = connection.rows(QStringLiteral("SHOW BINARY LOGS"));
    // With no list of logs, the failure goes to run()'s backoff like any other.
    if (logs.isEmpty()) throw StreamFailure(serverMessage, kFatalReadingBinlog);
    const QString oldest = logs.first().at(0);
    bool present = false;
    std::uint64_t size = 0;
    for (const QStringList& row : logs)
        if (row.at(0) == resume_->file) {
            present = true;
            size = row.value(1).toULongLong();
        }
    // The log is still there and the position is within its size, so nothing was lost. For
    // example, size 1000 and position 800 retries with backoff; position 1200, or the log absent,
    // goes on as lost.
    if (present && resume_->position <= size) throw StreamFailure(serverMessage, kFatalReadingBinlog);
    const QString first = position(resume_->file, resume_->position);
    const QString line = QStringLiteral(
                             "Logs binários perdidos: o servidor não tem mais os eventos de %1 em "
                             "diante; o arquivo segue de %2 (%3)")
                             .arg(first, position(oldest, 4), serverMessage);
    say(line);
    const QString description =
        QStringLiteral(
            "O servidor apagou logs binários antes que o tervalo-binlog os lesse: faltam os eventos "
            "de %1 até o início de %2.\r\nPasta: %3\r\nMensagem do servidor: %4\r\nAs transações "
            "desse intervalo não podem ser recuperadas a partir dos logs arquivados; o próximo "
            "backup cobre a falta.")
            .arg(first, oldest, configuration_._diretorio, serverMessage);
    // Files the ticket, or keeps it, and logs how it was delivered.
    const TicketDelivery delivery =
        fileOrKeep(configuration_, runTicket(configuration_, kLostTitle, description), log_);
    say(deliveryLine(kLostTitle, delivery));
    lastError_ = line;
    // Position 4 is the first event after the magic number; the lost range stays recorded in
    // lastError_.
    resume_ = ArchiveEnd{oldest, 4, 0};
}

void Follower::saveState() {
    FollowerState state;
    if (resume_) {
        state.file = resume_->file;
        state.position = resume_->position;
        // A lastEventTime of 0 leaves lastEvent invalid.
        if (resume_->lastEventTime != 0)
            state.lastEvent = QDateTime::fromSecsSinceEpoch(resume_->lastEventTime, Qt::UTC);
    }
    state.lagSeconds = lag_;
    state.lastError = lastError_;
    state.updated = QDateTime::currentDateTimeUtc();
    writeFollowerState(folder_, state);
    lastState_ = Clock::now();
}

}  // namespace

// Loads the configuration and runs a follower with the connection's settings. A Failure or any
// std::exception is logged and gives kFollowerCannotStart.
int followBinaryLog(const QString& programFolder, const FollowerLimits& limits,
                    const std::function<bool()>& stopRequested,
                    const std::function<void(const QString&)>& log) {
    try {
        Configuration configuration;
        // Filled by loadConfiguration but not used here; only erp's settings reach the follower.
        QStringList serverFile;
        Connection erp;
        loadConfiguration(programFolder, configuration, serverFile, erp);
        Follower follower(configuration, erp.settings(), limits, stopRequested, log);
        return follower.run();
    } catch (const Failure& f) {
        log(f.message());
        return kFollowerCannotStart;
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
        return kFollowerCannotStart;
    }
}

}  // namespace tervalo::binlog
