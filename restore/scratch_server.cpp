#include "restore/scratch_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/child_process.h"
#include "platform/stop_signals.h"

namespace tervalo {

namespace {

using Clock = std::chrono::steady_clock;

// sockaddr_un's path, less its terminating NUL (unix(7)).
constexpr qsizetype kSocketPathLimit = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

constexpr int kLogLines = 10;

// The first executable regular file called name in folders, else empty.
QString findProgram(const QStringList& folders, const QString& name) {
    for (const QString& folder : folders) {
        const QString candidate = folder + u'/' + name;
        const QByteArray path = QFile::encodeName(candidate);
        struct stat status {};
        if (::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(path.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// What program prints for arguments on its standard output; empty when it cannot run.
QByteArray outputOf(const QStringList& arguments) {
    ChildProcess child;
    ChildOptions options;
    options.output = ChildOptions::Output::Pipe;
    if (!child.start(arguments, options)) return {};
    QByteArray output;
    child.readOutput(output);
    child.wait();
    return output;
}

// mariadbd must be started with --user when run as root, which it otherwise refuses; a name
// the password database does not know is given as the number, which mariadbd accepts too.
QStringList userArgument() {
    const uid_t uid = ::geteuid();
    if (uid != 0) return {};
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return {QStringLiteral("--user=") + QString::fromLocal8Bit(found->pw_name)};
    return {QStringLiteral("--user=%1").arg(uid)};
}

// Sleeps for up to ms, less when a stop signal arrives; throws Interrupted once one has.
void pauseUnlessStopped(int ms) {
    throwIfStopped();
    // A negative descriptor (stop signals not watched) is ignored by poll: a plain pause.
    pollfd wake{stopSignalDescriptor(), POLLIN, 0};
    ::poll(&wake, 1, ms);
    throwIfStopped();
}

// Waits for child's end for at most seconds, without heeding stop signals (the way out).
bool waitFor(ChildProcess& child, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!child.poll()) {
        if (Clock::now() >= deadline) return false;
        ::usleep(50 * 1000);
    }
    return true;
}

// The last non-empty lines of a log file (its last 16 KiB at most).
QStringList lastLines(const QString& path, int count) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 tail = qint64{16} * 1024;
    if (file.size() > tail) file.seek(file.size() - tail);
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << QString::fromUtf8(trimmed);
    }
    return lines.mid(qMax(0, int(lines.size()) - count));
}

// Connects to the server on socket as root: 0 when it answered, else the client's error number
// with its text in error.
unsigned probe(const QString& socket, QString& error) {
    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) {
        error = systemErrorText(ENOMEM);
        return CR_OUT_OF_MEMORY;
    }
    const unsigned timeout = 10;
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    const QByteArray path = QFile::encodeName(socket);
    unsigned code = 0;
    if (mysql_real_connect(mysql, "localhost", "root", "", nullptr, 0, path.constData(), 0) == nullptr) {
        code = mysql_errno(mysql);
        error = QString::fromUtf8(mysql_error(mysql));
    }
    mysql_close(mysql);
    return code;
}

// The server's arguments: its files in folder, reachable only through socket, set up for a
// throwaway drill.
QStringList serverArguments(const ServerPrograms& programs, const QString& folder, const QString& socket) {
    QStringList arguments{
        programs.server,
        // Never the machine's my.cnf: nothing of the production server's setup may apply here.
        QStringLiteral("--no-defaults"),
        QStringLiteral("--datadir=") + folder + QStringLiteral("/data"),
        QStringLiteral("--tmpdir=") + folder + QStringLiteral("/tmp"),
        QStringLiteral("--socket=") + socket,
        QStringLiteral("--pid-file=") + folder + QStringLiteral("/server.pid"),
        QStringLiteral("--log-error=") + folder + QStringLiteral("/error.log"),
        // Reachable through the socket only: no TCP port is listened to.
        QStringLiteral("--skip-networking"),
        // LOAD DATA and SELECT ... INTO OUTFILE from a restored archive reach no file outside.
        QStringLiteral("--secure-file-priv=") + folder + QStringLiteral("/files"),
        QStringLiteral("--innodb-buffer-pool-size=64M"),
        // A drill needs a few connections and one table cache: the defaults ask for more open files
        // (32000) than a container's limit allows, and say so on standard error before the error log
        // is open.
        QStringLiteral("--max-connections=20"),
        QStringLiteral("--table-open-cache-instances=1"),
        // A throwaway server: nothing need survive a crash, so nothing waits for the disk.
        QStringLiteral("--skip-log-bin"),
        QStringLiteral("--sync-binlog=0"),
        QStringLiteral("--innodb-flush-log-at-trx-commit=0"),
        QStringLiteral("--innodb-doublewrite=OFF"),
        QStringLiteral("--innodb-fast-shutdown=2"),
        QStringLiteral("--performance-schema=OFF"),
    };
    // MySQL's X Plugin would listen on a port and a socket of its own.
    if (programs.installer.isEmpty()) arguments << QStringLiteral("--mysqlx=OFF");
    return arguments << userArgument();
}

}  // namespace

ServerProgramsMissing::ServerProgramsMissing()
    : Failure(QStringLiteral("Os programas do servidor MariaDB não estão instalados; instale o pacote "
                             "mariadb-server.")) {}

QStringList serverProgramFolders() {
    QStringList folders;
    const QByteArray path = qgetenv("PATH");
    // An empty entry of the search path is the working folder; a server is never looked for there.
    for (const QByteArray& folder :
         qEnvironmentVariableIsSet("PATH") ? path.split(':') : QList<QByteArray>{"/bin", "/usr/bin"}) {
        if (!folder.isEmpty() && folder.startsWith('/')) folders << QFile::decodeName(folder);
    }
    for (const char* folder : {"/usr/sbin", "/usr/local/sbin", "/usr/bin"})
        folders << QString::fromLatin1(folder);
    folders.removeDuplicates();
    return folders;
}

ServerPrograms findServerPrograms(const QStringList& folders) {
    ServerPrograms programs;
    programs.server = findProgram(folders, QStringLiteral("mariadbd"));
    bool mariadb = !programs.server.isEmpty();
    if (!mariadb) {
        programs.server = findProgram(folders, QStringLiteral("mysqld"));
        if (programs.server.isEmpty()) throw ServerProgramsMissing();
        // MariaDB installs mysqld as a link to mariadbd, or, in older versions, under that name.
        mariadb = QFileInfo(programs.server).canonicalFilePath().endsWith(QStringLiteral("/mariadbd")) ||
                  outputOf({programs.server, QStringLiteral("--no-defaults"), QStringLiteral("--version")})
                      .contains("MariaDB");
    }
    if (!mariadb) return programs;
    programs.installer = findProgram(folders, QStringLiteral("mariadb-install-db"));
    if (programs.installer.isEmpty())
        programs.installer = findProgram(folders, QStringLiteral("mysql_install_db"));
    if (programs.installer.isEmpty()) throw ServerProgramsMissing();
    return programs;
}

ScratchServer::ScratchServer(const QString& parentFolder)
    : ScratchServer(parentFolder, findServerPrograms()) {}

ScratchServer::ScratchServer(const QString& parentFolder, const ServerPrograms& programs) {
    try {
        start(parentFolder, programs);
    } catch (...) {
        stop();
        throw;
    }
}

ScratchServer::~ScratchServer() {
    stop();
}

ConnectionSettings ScratchServer::connection() const {
    ConnectionSettings settings;
    settings.database.clear();
    settings.host = QStringLiteral("localhost");
    settings.user = QStringLiteral("root");
    settings.password.clear();
    return settings;
}

qint64 ScratchServer::processId() const {
    return server_ && server_->running() ? server_->result().processId : 0;
}

void ScratchServer::start(const QString& parentFolder, const ServerPrograms& programs) {
    const QString parent = QDir::cleanPath(
        QFileInfo(parentFolder.isEmpty() ? QDir::tempPath() : parentFolder).absoluteFilePath());
    // Short, because the socket's path must fit in sockaddr_un; mkdtemp makes it with mode 0700.
    const QString pattern = parent + QStringLiteral("/tervalo-ensaio-XXXXXX");
    QByteArray name = QFile::encodeName(pattern);
    if (::mkdtemp(name.data()) == nullptr) failCreating(pattern, errno);
    folder_ = QFile::decodeName(name);

    if (QFile::encodeName(socketPath()).size() > kSocketPathLimit)
        fail(QStringLiteral("O caminho do soquete do servidor do ensaio passa de %1 bytes: %2; escolha uma "
                            "pasta temporária de caminho mais curto (TMPDIR).")
                 .arg(kSocketPathLimit)
                 .arg(socketPath()));
    for (const char* sub : {"/tmp", "/files"}) {
        const QString path = folder_ + QString::fromLatin1(sub);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) failCreating(path, errno);
    }
    initialise(programs);
    launch(programs);
}

void ScratchServer::initialise(const ServerPrograms& programs) {
    const QString errorLog = QStringLiteral("--log-error=") + folder_ + QStringLiteral("/error.log");
    QStringList arguments;
    if (programs.installer.isEmpty()) {
        // MySQL: root@localhost without a password.
        arguments = {programs.server, QStringLiteral("--no-defaults"),
                     QStringLiteral("--initialize-insecure"),
                     QStringLiteral("--datadir=") + folder_ + QStringLiteral("/data"), errorLog};
    } else {
        arguments = {programs.installer, QStringLiteral("--no-defaults"),
                     QStringLiteral("--datadir=") + folder_ + QStringLiteral("/data")};
        // Options that older installers do not know are left out: before MariaDB 10.4 root has no
        // password anyway, and a test database is merely left unused.
        const QByteArray help = outputOf({programs.installer, QStringLiteral("--help")});
        if (help.contains("--auth-root-authentication-method"))
            arguments << QStringLiteral("--auth-root-authentication-method=normal");
        if (help.contains("--skip-test-db")) arguments << QStringLiteral("--skip-test-db");
        // Passed on to the server that it runs, whose errors then go to the error log.
        arguments << errorLog;
    }
    arguments << userArgument();

    const QString program = QFileInfo(arguments.first()).fileName();
    ChildOptions options;
    options.output = ChildOptions::Output::File;
    options.outputFile = folder_ + QStringLiteral("/install.log");
    // The installer is a script that starts the server itself: its group is stopped as a whole.
    options.ownProcessGroup = true;
    installer_ = std::make_unique<ChildProcess>();
    if (!installer_->start(arguments, options)) fail(describeEnd(program, installer_->result()));
    const auto deadline = Clock::now() + std::chrono::seconds(kInstallLimitSeconds);
    while (!installer_->poll()) {
        if (Clock::now() >= deadline)
            fail(QStringLiteral("O %1 não terminou em %2 segundos.").arg(program).arg(kInstallLimitSeconds),
                 true);
        pauseUnlessStopped(100);
    }
    const SpawnResult& result = installer_->result();
    if (result.exitStatus != 0)
        fail(QStringLiteral("Não foi possível preparar o servidor do ensaio: o %1 terminou %2.")
                 .arg(program, howItEnded(result)),
             true);
    installer_.reset();
}

void ScratchServer::launch(const ServerPrograms& programs) {
    const QStringList arguments = serverArguments(programs, folder_, socketPath());
    ChildOptions options;
    options.output = ChildOptions::Output::File;
    options.outputFile = folder_ + QStringLiteral("/server.out");
    options.ownProcessGroup = true;
    server_ = std::make_unique<ChildProcess>();
    if (!server_->start(arguments, options))
        fail(QStringLiteral("Não foi possível iniciar o servidor do ensaio (%1): %2")
                 .arg(QFileInfo(programs.server).fileName(), server_->result().error));

    const QString socket = socketPath();
    const QByteArray socketName = QFile::encodeName(socket);
    const auto deadline = Clock::now() + std::chrono::seconds(kStartLimitSeconds);
    for (;;) {
        if (server_->poll())
            fail(QStringLiteral("O servidor do ensaio terminou ao iniciar, %1.")
                     .arg(howItEnded(server_->result())));
        struct stat status {};
        if (::stat(socketName.constData(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            QString error;
            const unsigned code = probe(socket, error);
            if (code == 0) return;
            // An error of the server's own (below the client's range) is an answer: it will not change.
            if (code < CR_MIN_ERROR) fail(QStringLiteral("O servidor do ensaio recusou a conexão: ") + error);
        }
        if (Clock::now() >= deadline)
            fail(
                QStringLiteral("O servidor do ensaio não respondeu em %1 segundos.").arg(kStartLimitSeconds));
        pauseUnlessStopped(100);
    }
}

void ScratchServer::fail(const QString& what, bool withInstallLog) const {
    QStringList lines = lastLines(folder_ + QStringLiteral("/error.log"), kLogLines);
    if (lines.isEmpty() && withInstallLog)
        lines = lastLines(folder_ + QStringLiteral("/install.log"), kLogLines);
    QString message = what;
    if (!lines.isEmpty())
        message += QStringLiteral("\nÚltimas linhas do registro de erros do servidor:\n") + lines.join(u'\n');
    throw Failure(message);
}

void ScratchServer::stop() {
    try {
        if (installer_ && installer_->running()) {
            // Nothing of a half-made data folder is worth a clean end.
            installer_->signal(SIGKILL);
            installer_->wait();
        }
        installer_.reset();
        if (server_ && server_->running()) {
            server_->signal(SIGTERM);
            if (!waitFor(*server_, kStopLimitSeconds)) {
                server_->signal(SIGKILL);
                server_->wait();
            }
        }
        server_.reset();
        if (!folder_.isEmpty() && !removed_) {
            QDir(folder_).removeRecursively();
            removed_ = true;
        }
    } catch (...) {
        // A destructor's way out: what could not be removed stays.
    }
}

}  // namespace tervalo
