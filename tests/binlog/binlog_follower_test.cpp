// tervalo-binlog against servers of the tests' own: the disaster it is for (the server's disk lost,
// a new empty server, the archive and backup/binlog/ alone), followers killed at every step of their
// writing, a server that restarts, stops answering or rotates its log over and over, and logs purged
// before they were read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "binlog/binlog_archive.h"
#include "binlog/binlog_events.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "tests/support/test_env.h"
#include "tests/support/ticket_stub.h"

using namespace tervalo;
using namespace std::chrono_literals;

namespace {

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A MariaDB server of the test's own (tests/support/db_sandbox.sh), with binary logging.
class OwnServer {
public:
    OwnServer() : folder_(dir_.filePath(QStringLiteral("db"))) {}
    ~OwnServer() { script(QStringLiteral("stop")); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool start() {
        if (!script(QStringLiteral("start"))) return false;
        env_.clear();
        for (const QByteArray& line : readBytes(folder_ + QStringLiteral("/env")).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0) env_[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
        // The follower's rights.
        return !sql(QStringLiteral(
                        "GRANT REPLICATION SLAVE, BINLOG MONITOR ON *.* TO 'tervalo'@'127.0.0.1';"))
                    .isNull();
    }
    bool restart() { return script(QStringLiteral("restart")); }
    QString value(const QString& key) const {
        const auto it = env_.find(key);
        return it == env_.end() ? QString() : it->second;
    }
    QString dataFolder() const { return folder_ + QStringLiteral("/data/"); }
    pid_t pid() const { return pid_t(readBytes(folder_ + QStringLiteral("/mysqld.pid")).trimmed().toInt()); }

    // Runs SQL as the server's administrator: its output, or a null string when it failed.
    QString sql(const QString& text) const {
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral(TERVALO_DB_SANDBOX), QStringLiteral("sql"), folder_,
                                         QStringLiteral("-N"), QStringLiteral("-B")});
        p.write(text.toUtf8());
        p.closeWriteChannel();
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            ADD_FAILURE() << text.toStdString() << ": " << p.readAllStandardError().toStdString();
            return {};
        }
        const QByteArray out = p.readAllStandardOutput();
        return out.isEmpty() ? QStringLiteral("") : QString::fromUtf8(out);
    }

    ConnectionSettings settings() const {
        ConnectionSettings s;
        s.host = value(QStringLiteral("DB_HOST"));
        s.port = value(QStringLiteral("DB_PORT")).toInt();
        s.user = value(QStringLiteral("DB_USER"));
        s.password = value(QStringLiteral("DB_PASSWORD"));
        s.database = QStringLiteral("erp");
        return s;
    }

    // The server's log and position now.
    std::pair<QString, std::uint64_t> position() const {
        const QStringList fields = sql(QStringLiteral("SHOW MASTER STATUS")).split(u'\t');
        return {fields.value(0), fields.value(1).toULongLong()};
    }

private:
    bool script(const QString& command) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        p.start(QStringLiteral("bash"), {QStringLiteral(TERVALO_DB_SANDBOX), command, folder_});
        return p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QString folder_;
    std::map<QString, QString> env_;
};

// Transactions in a thread of their own at about `perSecond`: each inserts `rows` rows of a known
// content into erp.vendas; the ids of those committed, with the moment the commit returned.
class Workload {
public:
    Workload(ConnectionSettings settings, int perSecond, int rows = 1)
        : settings_(std::move(settings)), perSecond_(perSecond), rows_(rows) {}
    ~Workload() { stop(); }
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    void start() {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    int committed() const { return committed_; }
    std::map<int, qint64> commits() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return commits_;
    }

private:
    void run() {
        Connection c(settings_);
        c.setRepeatable(false);
        int id = 1000;
        const auto pause = std::chrono::milliseconds(1000 / perSecond_);
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            QString sql = QStringLiteral("INSERT INTO vendas (id, valor, texto) VALUES ");
            for (int r = 0; r < rows_; ++r)
                sql += QStringLiteral("%1(%2, %3, 'venda nº %2 – São João')")
                           .arg(r == 0 ? QString() : QStringLiteral(","))
                           .arg(id + r)
                           .arg((id + r) * 7 % 1000);
            try {
                c.execute(QStringLiteral("START TRANSACTION"));
                c.execute(sql);
                c.execute(QStringLiteral("UPDATE vendas SET valor = valor + 1 WHERE id = 1"));
                c.execute(QStringLiteral("COMMIT"));
                const std::lock_guard<std::mutex> lock(mutex_);
                for (int r = 0; r < rows_; ++r) commits_[id + r] = QDateTime::currentMSecsSinceEpoch();
                id += rows_;
                ++committed_;
            } catch (const Failure&) {
                // The server went away: what was not committed is not counted.
                c.close();
                id += rows_;
            }
            next += pause;
            std::this_thread::sleep_until(next);
        }
    }

    ConnectionSettings settings_;
    int perSecond_;
    int rows_;
    std::atomic<bool> running_{false};
    std::atomic<int> committed_{0};
    mutable std::mutex mutex_;
    std::map<int, qint64> commits_;
    std::thread thread_;
};

// The server's log rotated every 0.7 s, in a thread of its own, for as long as it lives.
class RotationStorm {
public:
    explicit RotationStorm(const OwnServer& server)
        : thread_([this, &server] {
              while (flushing_) {
                  std::this_thread::sleep_for(700ms);
                  if (flushing_) server.sql(QStringLiteral("FLUSH BINARY LOGS"));
              }
          }) {}
    ~RotationStorm() { stop(); }
    RotationStorm(const RotationStorm&) = delete;
    RotationStorm& operator=(const RotationStorm&) = delete;
    void stop() {
        flushing_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> flushing_{true};
    std::thread thread_;
};

class BinlogFollower : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        folder_ = root_.path() + QStringLiteral("/Pasta do sistema/");
        QDir().mkpath(folder_);
        ASSERT_TRUE(server_.start());
        ASSERT_FALSE(server_
                         .sql(QStringLiteral("CREATE TABLE erp.vendas (id INT PRIMARY KEY, valor INT, texto "
                                             "VARCHAR(60)) CHARACTER SET utf8mb4; INSERT INTO erp.vendas "
                                             "VALUES (1, 0, 'contador');"))
                         .isNull());
        writeServerFile(server_);
        writeIni(QString());
    }

    void writeIni(const QString& more) {
        QFile ini(folder_ + QStringLiteral("ERP.INI"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[SERVIDOR]\r\nSERVIDOR LOGADO=SRV\r\n[BACKUP]\r\nEMPRESA=Padaria São "
                                 "João\r\nCODIGO=1234\r\nPONTO_NO_TEMPO=S\r\n%1")
                      .arg(more)
                      .toUtf8());
    }

    void writeServerFile(const OwnServer& server) {
        QProcess p;
        p.start(QStringLiteral(TERVALO_SERVERCFG),
                {QStringLiteral("--database"), QStringLiteral("erp"), QStringLiteral("--host"),
                 server.value(QStringLiteral("DB_HOST")), QStringLiteral("--user"),
                 server.value(QStringLiteral("DB_USER")), QStringLiteral("--port"),
                 server.value(QStringLiteral("DB_PORT")), QStringLiteral("--password-stdin"),
                 folder_ + QStringLiteral("SRV.CFG")});
        p.write(server.value(QStringLiteral("DB_PASSWORD")).toUtf8() + '\n');
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // The real nightly run, for an archive with coordinates.
    QString backup() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERVALO_PASTA"), folder_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root_.path());
        p.start(QStringLiteral(TERVALO_EXE), {});
        EXPECT_TRUE(p.waitForFinished(300000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        const QStringList zips =
            QDir(folder_ + QStringLiteral("backup")).entryList({QStringLiteral("*.zip")});
        EXPECT_EQ(zips.size(), 1);
        return zips.isEmpty() ? QString() : folder_ + QStringLiteral("backup/") + zips.first();
    }

    void startFollower(QProcess& p, const QString& crashAt = {}, const QMap<QString, QString>& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TERVALO_PASTA"));
        if (!crashAt.isEmpty()) env.insert(QStringLiteral("TERVALO_BINLOG_TESTE_PARADA"), crashAt);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TERVALO_BINLOG), {QStringLiteral("--program-folder"), folder_});
        ASSERT_TRUE(p.waitForStarted());
    }

    // Stops the follower as systemd does; it must end with 0 within 5 seconds.
    QString stopFollower(QProcess& p) {
        const auto asked = std::chrono::steady_clock::now();
        ::kill(pid_t(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(10000));
        // The program stops within about 3 s (its longest wait for the server); the bound leaves room
        // for a loaded machine and the sanitizers.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        return QString::fromUtf8(p.readAll());
    }

    QString archive() const { return folder_ + QStringLiteral("backup/binlog/"); }

    // Starts a follower that kills itself at point ("<name>:<n>"), and sees it die there. Recovery
    // gets a file to recover first; a reconnection, a link to lose.
    void killAt(const QString& point, const QMap<QString, QString>& extra) {
        if (point.startsWith(QStringLiteral("recuperacao"))) {
            QProcess before;
            startFollower(before);
            std::this_thread::sleep_for(2500ms);
            before.kill();
            before.waitForFinished();
        }
        QProcess follower;
        startFollower(follower, point, extra);
        if (point.startsWith(QStringLiteral("reconexao"))) {
            std::this_thread::sleep_for(1s);
            const QString kills =
                server_.sql(QStringLiteral("SELECT GROUP_CONCAT(CONCAT('KILL ', id, ';') SEPARATOR ' ') FROM "
                                           "information_schema.processlist "
                                           "WHERE command LIKE 'Binlog Dump%'"));
            if (!kills.trimmed().isEmpty() && kills.trimmed() != QStringLiteral("NULL")) server_.sql(kills);
        }
        if (!follower.waitForFinished(30000)) {
            follower.kill();
            follower.waitForFinished();
            FAIL() << "never reached " << point.toStdString();
        }
        EXPECT_EQ(follower.exitStatus(), QProcess::CrashExit) << follower.readAll().toStdString();
    }

    // Waits until the follower's state file stands at or past the server's position now.
    bool caughtUp(std::chrono::seconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        const auto [file, position] = server_.position();
        const auto number = [](const QString& name) { return name.section(u'.', -1).toULongLong(); };
        while (std::chrono::steady_clock::now() < until) {
            const std::optional<binlog::FollowerState> state = binlog::readFollowerState(archive());
            if (state && ((state->file == file && state->position >= position) ||
                          (!state->file.isEmpty() && number(state->file) > number(file))))
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // Every archived file is one that the binlog tool reads.
    void expectReadable() {
        for (const binlog::ArchivedLog& log : binlog::archivedLogs(archive())) {
            QProcess p;
            p.start(QStringLiteral("mariadb-binlog"), {QStringLiteral("--no-defaults"), log.path});
            ASSERT_TRUE(p.waitForFinished(60000));
            p.readAllStandardOutput();
            EXPECT_EQ(p.exitCode(), 0)
                << log.path.toStdString() << ": " << p.readAllStandardError().toStdString();
        }
    }

    // The archived events, one file after the other, are the server's own events from where the
    // first file starts: none lost, none twice. Each file's magic number and format description are
    // left out on both sides (the server marks its open log's description as in use).
    void expectSameEventsAsTheServer() {
        const QList<binlog::ArchivedLog> logs = binlog::archivedLogs(archive());
        ASSERT_FALSE(logs.isEmpty());
        QByteArray archived;
        for (const binlog::ArchivedLog& log : logs) {
            ASSERT_TRUE(log.end.has_value()) << log.path.toStdString();
            const binlog::FileScan scan = binlog::scanArchivedFile(log.path, log.start);
            ASSERT_TRUE(scan.validHead);
            ASSERT_FALSE(scan.damaged) << log.path.toStdString();
            archived += readBytes(log.path).mid(qsizetype(scan.headSize));
        }
        QByteArray server;
        const QStringList names =
            server_.sql(QStringLiteral("SHOW BINARY LOGS")).split(u'\n', Qt::SkipEmptyParts);
        bool started = false;
        for (const QString& row : names) {
            const QString name = row.split(u'\t').first();
            if (name == logs.first().serverFile) started = true;
            if (!started) continue;
            const QByteArray bytes = readBytes(server_.dataFolder() + name);
            const std::optional<binlog::EventHeader> head =
                binlog::readHeader(bytes.constData() + 4, std::size_t(bytes.size() - 4));
            ASSERT_TRUE(head.has_value());
            const qsizetype from = name == logs.first().serverFile && logs.first().start > 4
                                       ? qsizetype(logs.first().start)
                                       : qsizetype(4 + head->size);
            server += bytes.mid(from);
        }
        ASSERT_GT(archived.size(), 0);
        EXPECT_GE(server.size(), archived.size());
        // Compared in pieces, so that a failure says where.
        const qsizetype n = std::min(server.size(), archived.size());
        qsizetype differ = -1;
        for (qsizetype i = 0; i < n && differ < 0; ++i)
            if (server[i] != archived[i]) differ = i;
        EXPECT_EQ(differ, -1) << "the archived events differ from the server's at byte " << differ << " of "
                              << archived.size();
        EXPECT_EQ(archived.size(), server.size())
            << "caught up, the archive ends where the server's log ends";
    }

    QTemporaryDir root_;
    QString folder_;
    OwnServer server_;
};

// The content of erp.vendas up to an id, as the workload left it.
struct Snapshot {
    qint64 at = 0;
    int maxId = 0;
    QString content;
};

QString contentUpTo(const OwnServer& server, int maxId) {
    return server.sql(QStringLiteral("SELECT COUNT(*), SUM(CRC32(CONCAT(id, ':', valor, ':', texto))) FROM "
                                     "erp.vendas WHERE id BETWEEN 2 AND %1")
                          .arg(maxId));
}

Snapshot snapshotOf(const OwnServer& server) {
    Snapshot s;
    s.at = QDateTime::currentMSecsSinceEpoch();
    s.maxId = server.sql(QStringLiteral("SELECT IFNULL(MAX(id), 0) FROM erp.vendas")).trimmed().toInt();
    s.content = contentUpTo(server, s.maxId);
    return s;
}

// tervalo-restore --until onto a server named by --host and --port; what it said.
QString restoreUntil(const QString& folder, const QString& zip, const QDateTime& until,
                     const OwnServer& onto) {
    QProcess restore;
    restore.setProcessChannelMode(QProcess::MergedChannels);
    restore.start(QStringLiteral(TERVALO_RESTORE),
                  {QStringLiteral("--program-folder"), folder, QStringLiteral("--until"),
                   until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("--database"),
                   QStringLiteral("erp"), QStringLiteral("--replace-live"), QStringLiteral("--host"),
                   onto.value(QStringLiteral("DB_HOST")), QStringLiteral("--port"),
                   onto.value(QStringLiteral("DB_PORT")), zip});
    EXPECT_TRUE(restore.waitForFinished(300000));
    const QString said = QString::fromUtf8(restore.readAll());
    EXPECT_EQ(restore.exitCode(), 0) << said.toStdString();
    return said;
}

// Every transaction committed before limit is on the restored server, as the snapshots saw it.
void expectRestoredUpTo(const OwnServer& restored, const Workload& work,
                        const std::vector<Snapshot>& snapshots, qint64 limit) {
    int wanted = 0;
    int missing = 0;
    int lastBefore = 0;
    for (const auto& [id, at] : work.commits()) {
        if (at >= limit) continue;
        lastBefore = id;
        // The first ones one by one; the snapshots check the rest.
        if (++wanted <= 200 &&
            restored.sql(QStringLiteral("SELECT COUNT(*) FROM erp.vendas WHERE id = %1").arg(id)).trimmed() !=
                u'1')
            ++missing;
    }
    EXPECT_EQ(missing, 0);
    int checked = 0;
    for (const Snapshot& s : snapshots) {
        if (s.at >= limit) continue;
        EXPECT_EQ(contentUpTo(restored, s.maxId), s.content) << "snapshot at id " << s.maxId;
        ++checked;
    }
    EXPECT_GE(checked, 10);
    EXPECT_GE(restored.sql(QStringLiteral("SELECT MAX(id) FROM erp.vendas")).trimmed().toInt(), lastBefore);
}

// The disaster the archive is for: the server and its disk are lost two minutes after the backup;
// a new, empty server gets the database as it was at the loss, from the archive and
// backup/binlog/ alone.
TEST_F(BinlogFollower, DisasterRestoresEveryTransactionFromTheArchiveAlone) {
    const QString zip = backup();
    ASSERT_FALSE(zip.isEmpty());
    QProcess follower;
    startFollower(follower);
    Workload work(server_.settings(), 20);
    work.start();
    std::vector<Snapshot> snapshots;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(10s);
        snapshots.push_back(snapshotOf(server_));
    }
    const QDateTime killed = QDateTime::currentDateTime();
    ::kill(server_.pid(), SIGKILL);
    work.stop();
    ASSERT_TRUE(QDir(server_.dataFolder()).removeRecursively());
    EXPECT_GT(work.committed(), 20 * 100);

    OwnServer fresh;
    ASSERT_TRUE(fresh.start());
    const QString said = restoreUntil(folder_, zip, killed, fresh);
    EXPECT_TRUE(said.contains(QStringLiteral("Os logs binários arquivados em "))) << said.toStdString();
    stopFollower(follower);
    expectRestoredUpTo(fresh, work, snapshots, killed.toMSecsSinceEpoch() - 10000);
}

// SIGKILL at each step of the writing, then a restart: never a file the binlog tool rejects,
// never a transaction lost or archived twice.
TEST_F(BinlogFollower, KilledAtAnyStepLosesNothingAndRepeatsNothing) {
    Workload work(server_.settings(), 50, 3);
    work.start();
    const QMap<QString, QString> small{
        {QStringLiteral("TERVALO_BINLOG_FECHAR_BYTES"), QStringLiteral("4096")}};
    RotationStorm rotations(server_);
    const struct {
        const char* point;
        const char* when;
    } points[] = {
        {"evento:40", "with half an event written"},
        {"transacao:25", "within a transaction"},
        {"sincronia:3", "before a sync"},
        {"fechamento:2", "closing a file, before its new name"},
        {"renomeado:2", "closing a file, renamed, the folder not synced"},
        {"abertura:3", "a new file made, nothing in it"},
        {"rotacao:1", "at the server's rotation"},
        {"estado:2", "writing the state file"},
        {"reconexao:1", "waiting to connect again"},
        {"recuperacao:1", "cutting the file a killed follower left"},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.when);
        killAt(QString::fromLatin1(p.point), small);
    }
    rotations.stop();
    work.stop();
    EXPECT_GT(work.committed(), 100);

    QProcess last;
    startFollower(last, {}, small);
    EXPECT_TRUE(caughtUp(30s));
    stopFollower(last);
    expectReadable();
    expectSameEventsAsTheServer();
}

// A server restart, a server that stops answering for 40 seconds (its process stopped: the link
// stays open and silent, as with a cable pulled), and a storm of rotations: no gap, and the
// follower is back within 30 seconds of the server answering.
TEST_F(BinlogFollower, RestartSilenceAndRotationStormLeaveNoGap) {
    QProcess follower;
    startFollower(follower);
    Workload work(server_.settings(), 20);
    work.start();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(server_.restart());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(caughtUp(30s));

    const pid_t pid = server_.pid();
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(40s);
    ::kill(pid, SIGCONT);
    const auto answering = std::chrono::steady_clock::now();
    server_.sql(QStringLiteral("INSERT INTO erp.vendas VALUES (2, 2, 'depois do silêncio')"));
    EXPECT_TRUE(caughtUp(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - answering, 30s);

    for (int i = 0; i < 40; ++i)
        server_.sql(QStringLiteral("FLUSH BINARY LOGS; INSERT INTO erp.vendas VALUES (%1, 0, 'rotação');")
                        .arg(10 + i));
    work.stop();
    EXPECT_TRUE(caughtUp(30s));
    const QString said = stopFollower(follower);
    EXPECT_TRUE(said.contains(QStringLiteral("Leitura dos logs binários retomada em ")))
        << said.toStdString();
    expectReadable();
    expectSameEventsAsTheServer();
}

// Logs the server purged before they were read: one line, one ticket with the missing positions, and
// the follower goes on from the server's oldest log.
TEST_F(BinlogFollower, PurgedLogsFileOneTicketAndFollowingGoesOn) {
    test::TicketStub stub;
    ASSERT_TRUE(stub.isRunning());
    writeIni(QStringLiteral("[CHAMADOS]\r\nURL1=%1\r\nURL2=%1\r\nAPIKEY=chave-de-teste\r\nCAFILE=%2\r\n")
                 .arg(stub.url(), stub.caFile()));
    QProcess first;
    startFollower(first);
    ASSERT_TRUE(caughtUp(30s));
    server_.sql(QStringLiteral("INSERT INTO erp.vendas VALUES (2, 2, 'lida')"));
    ASSERT_TRUE(caughtUp(30s));
    stopFollower(first);
    const auto [lostFile, lostPosition] = server_.position();
    server_.sql(
        QStringLiteral("INSERT INTO erp.vendas VALUES (3, 3, 'perdida'); FLUSH BINARY LOGS; "
                       "FLUSH BINARY LOGS;"));
    const QString oldest = server_.position().first;
    // The server keeps a log that a replica's thread still reads (the stopped follower's may linger)
    // or whose transactions the engine has not yet made durable: purged until it is gone.
    const auto oldestKept = [&] {
        return server_.sql(QStringLiteral("SHOW BINARY LOGS")).section(u'\t', 0, 0);
    };
    for (int i = 0; i < 100 && oldestKept() != oldest; ++i) {
        server_.sql(QStringLiteral("PURGE BINARY LOGS TO '%1'").arg(oldest));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(oldestKept(), oldest);

    QProcess second;
    startFollower(second);
    server_.sql(QStringLiteral("INSERT INTO erp.vendas VALUES (4, 4, 'depois')"));
    EXPECT_TRUE(caughtUp(30s));
    const QString said = stopFollower(second);
    EXPECT_EQ(said.count(QStringLiteral(
                             "Logs binários perdidos: o servidor não tem mais os eventos de %1 posição %2 "
                             "em diante; o arquivo segue de %3 posição 4")
                             .arg(lostFile)
                             .arg(lostPosition)
                             .arg(oldest)),
              1)
        << said.toStdString();
    const QList<test::RecordedRequest> tickets = stub.requests();
    ASSERT_EQ(tickets.size(), 1);
    const QString body = QString::fromUtf8(tickets.first().body);
    EXPECT_TRUE(body.contains(QStringLiteral("LOGS BIN"))) << body.toStdString();
    EXPECT_TRUE(body.contains(lostFile)) << body.toStdString();
    // Going on: the newest archived file holds the last insert.
    const QList<binlog::ArchivedLog> logs = binlog::archivedLogs(archive());
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.last().serverFile, oldest);
    expectReadable();
}

// The nightly run removes the archived files that end before its oldest archive's coordinates and
// keeps the one that holds them; --info and --status show the archive of the log.
TEST_F(BinlogFollower, PruningKeepsWhatTheOldestBackupNeedsAndTheFolderShowsTheArchive) {
    QProcess follower;
    startFollower(follower, {}, {{QStringLiteral("TERVALO_BINLOG_FECHAR_BYTES"), QStringLiteral("4096")}});
    ASSERT_TRUE(caughtUp(30s));
    {
        Workload work(server_.settings(), 50, 3);
        work.start();
        std::this_thread::sleep_for(3s);
    }
    ASSERT_TRUE(caughtUp(30s));
    const qsizetype before = binlog::archivedLogs(archive()).size();
    ASSERT_GT(before, 3);

    const QString zip = backup();
    ASSERT_FALSE(zip.isEmpty());
    server_.sql(QStringLiteral("INSERT INTO erp.vendas VALUES (2, 2, 'depois do backup')"));
    ASSERT_TRUE(caughtUp(30s));
    const QList<binlog::ArchivedLog> after = binlog::archivedLogs(archive());
    EXPECT_LT(after.size(), before);
    // What is left starts with the file that holds the archive's coordinates.
    const QString info = [&] {
        QProcess p;
        p.start(QStringLiteral(TERVALO_RESTORE), {QStringLiteral("--info"), zip});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }();
    EXPECT_TRUE(info.contains(QStringLiteral("Janela de recuperação pelos logs binários arquivados: de ")))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("tervalo-binlog: atraso "))) << info.toStdString();

    QProcess status;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERVALO_PASTA"), folder_);
    status.setProcessEnvironment(env);
    status.start(QStringLiteral(TERVALO_EXE), {QStringLiteral("--status")});
    ASSERT_TRUE(status.waitForFinished(60000));
    const QString shown = QString::fromUtf8(status.readAllStandardOutput());
    EXPECT_TRUE(shown.contains(QStringLiteral("Logs binários arquivados: até "))) << shown.toStdString();
    stopFollower(follower);
}

// A second follower of the same folder is refused: two would write the same files.
TEST_F(BinlogFollower, OneFollowerPerFolder) {
    QProcess first;
    startFollower(first);
    std::this_thread::sleep_for(1s);
    QProcess second;
    startFollower(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(second.readAll()).contains(QStringLiteral("Outro tervalo-binlog já segue")));
    stopFollower(first);
}

}  // namespace
