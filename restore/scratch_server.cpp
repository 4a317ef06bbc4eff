#include "restore/scratch_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <dirent.h>
#include <errmsg.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/child_process.h"
#include "restore/restore_output.h"

namespace tervalo {

namespace {

// sockaddr_un's path, less its terminating NUL (unix(7)).
constexpr qsizetype kSocketPathLimit = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

constexpr int kLogLines = 10;
// How long the readiness probe waits for an answer on the socket.
constexpr unsigned kProbeTimeoutSeconds = 10;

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

// The unprivileged account that root's drill runs its server as.
struct Account {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Account> accountNamed(const char* name) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return {};
    return Account{QString::fromLocal8Bit(found->pw_name), found->pw_uid, found->pw_gid};
}

// Run by root: tervalo-ensaio, else nobody (which owns nothing of the system's), else none at all.
// Run by anyone else: none, the server runs as this user.
std::optional<Account> drillAccount() {
    if (::geteuid() != 0) return {};
    if (auto dedicated = accountNamed(kDrillAccount)) return dedicated;
    return accountNamed("nobody");
}

QString parentOrTemporary(const QString& parentFolder) {
    return QDir::cleanPath(
        QFileInfo(parentFolder.isEmpty() ? QDir::tempPath() : parentFolder).absoluteFilePath());
}

// Empties the folder open on fd without following a link, a folder at a time to depth levels;
// false when something stayed.
bool emptyFolder(int fd, int depth) {
    const int listed = ::dup(fd);
    if (listed < 0) return false;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return false;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names << name;
    }
    ::closedir(dir);
    bool all = true;
    for (const QByteArray& name : names) {
        if (::unlinkat(fd, name.constData(), 0) == 0 || errno == ENOENT) continue;
        // Linux answers EISDIR for a folder (unlink(2)).
        if (errno != EISDIR || depth <= 0) {
            all = false;
            continue;
        }
        const UniqueFd sub(::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        all = sub.valid() && emptyFolder(sub.get(), depth - 1) &&
              ::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0 && all;
    }
    return all;
}

// Empties the folder open on folderFd and removes its entry name from the folder open on parentFd
// if that entry is still the same folder (device, inode); never by path.
void removeFolderAt(int parentFd, const QByteArray& name, int folderFd, dev_t device, ino_t inode) {
    // The server's data folder is a few levels deep; anything deeper is not ours to chase.
    constexpr int kDepth = 16;
    emptyFolder(folderFd, kDepth);
    struct stat entry {};
    if (::fstatat(parentFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode) &&
        entry.st_dev == device && entry.st_ino == inode)
        ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
}

// Makes a new folder <parent>/<prefix>XXXXXX (mode 0700) in the folder open on parentFd and
// returns its name; short, because a server's socket path below it must fit in sockaddr_un.
QByteArray makeRandomFolder(int parentFd, const QString& parent, const char* prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0;; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != qsizetype(sizeof random)) failCreating(parent, errno);
        QByteArray name(prefix);
        for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
        if (::mkdirat(parentFd, name.constData(), 0700) == 0) return name;
        if (errno != EEXIST || attempt == 100)
            failCreating(parent + u'/' + QString::fromLatin1(prefix) + QStringLiteral("XXXXXX"), errno);
    }
}

// The file whose lock a work folder's restore holds while it runs.
constexpr char kWorkLock[] = "em-uso";

// Whether the restore that made the work folder open on folderFd may still run: the folder changed
// in the last minute (its lock may not be taken yet), someone holds the lock of its kWorkLock, or,
// without that file, the folder is under an hour old.
bool workMayLive(int folderFd, const struct stat& folder) {
    if (::time(nullptr) - folder.st_mtime < 60) return true;
    const UniqueFd lock(::openat(folderFd, kWorkLock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock.valid()) return ::time(nullptr) - folder.st_mtime < 3600;
    return ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;
}

// Whether the server that left folderFd may still run: its server.pid names a live process, or,
// without one, the folder is under an hour old (an installer may still be at work).
bool drillMayLive(int folderFd, const struct stat& folder) {
    // Not blocking: a named pipe put there would otherwise hold the drill up for ever.
    const UniqueFd pidFile(::openat(folderFd, "server.pid", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!pidFile.valid()) return ::time(nullptr) - folder.st_mtime < 3600;
    struct stat status {};
    if (::fstat(pidFile.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    char text[32] = {};
    const ssize_t size = ::read(pidFile.get(), text, sizeof text - 1);
    bool number = false;
    const qint64 pid = QByteArray(text, size > 0 ? size : 0).trimmed().toLongLong(&number);
    if (!number || pid <= 0 || pid > INT32_MAX) return false;
    // EPERM: alive, another user's.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The last non-empty lines of a log file (its last 16 KiB at most). Never through a link nor
// waiting on a named pipe: the server's account owns the folder.
QStringList lastLines(const QString& path, int count) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const qint64 tail = qint64{16} * 1024;
    if (file.size() > tail) file.seek(file.size() - tail);
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << QString::fromUtf8(trimmed);
    }
    return lines.mid(qMax(0, int(lines.size()) - count));
}

// The throwaway server's root, who logs in without a password through its socket alone.
Connection rootOn(const QString& socket) {
    Connection root(ConnectionSettings{.database = {},
                                       .host = QStringLiteral("localhost"),
                                       .user = QStringLiteral("root"),
                                       .password = {},
                                       .port = 0});
    root.setSocket(socket);
    return root;
}

// Connects to the server on socket as root: 0 when it answered, else the client's error number
// with its text in error.
unsigned probe(const QString& socket, QString& error) {
    Connection root = rootOn(socket);
    root.setReadTimeout(kProbeTimeoutSeconds);
    try {
        root.open();
    } catch (const ClientFailure& f) {
        error = f.message();
        return f.code();
    } catch (const Failure& f) {
        error = f.message();
        return CR_UNKNOWN_ERROR;
    }
    return 0;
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
        // A row may be as long as the live server allowed: the client's limit is 1 GiB as well.
        QStringLiteral("--max-allowed-packet=1G"),
        // No archived event ever runs here: the scheduler is off, and only a global right (which the
        // contained account lacks) turns it on. DISABLED would go further but refuses CREATE EVENT
        // itself (error 1577), and an archive with events must load.
        QStringLiteral("--event-scheduler=OFF"),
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
    return arguments;
}

// Runs statements as root on the server's socket; throws Failure with the server's answer.
void runAsRoot(const QString& socket, const QStringList& statements) {
    QString error;
    try {
        Connection root = rootOn(socket);
        for (const QString& statement : statements) root.execute(statement);
    } catch (const Failure& f) {
        error = f.message();
    }
    if (!error.isEmpty())
        throw Failure(QStringLiteral("Não foi possível preparar a conta do ensaio no servidor do ensaio: ") +
                      error);
}

// 32 hexadecimal digits from the kernel's random source (the one behind /dev/urandom).
QString randomPassword() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) throw Failure(systemErrorText(errno));
        if (n > 0) got += std::size_t(n);
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

// A database name as GRANT reads it: quoted, its "_" and "%" no wildcards.
QString grantedDatabase(const QString& database) {
    QString name = database;
    name.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'_', QStringLiteral("\\_"))
        .replace(u'%', QStringLiteral("\\%"))
        .replace(u'`', QStringLiteral("``"));
    return u'`' + name + u'`';
}

// Refuses a parent folder that someone else could change under the drill, and one the account
// cannot reach (it opens its files by path).
void checkParent(const QString& parent, const struct stat& status, const std::optional<Account>& account) {
    const QString hint = QStringLiteral(
        " Escolha outra com --scratch-dir ou TMPDIR: uma pasta só sua ou de root, ou com o bit "
        "sticky, como /tmp.");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        throw Failure(
            QStringLiteral("A pasta temporária %1 pode ser alterada por outros usuários.").arg(parent) +
            hint);
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        throw Failure(QStringLiteral("A pasta temporária %1 pertence a outro usuário.").arg(parent) + hint);
    if (!account) return;
    QString path = parent;
    for (;;) {
        struct stat folder {};
        if (::stat(QFile::encodeName(path).constData(), &folder) == 0) {
            const mode_t search = folder.st_uid == account->uid   ? S_IXUSR
                                  : folder.st_gid == account->gid ? S_IXGRP
                                                                  : S_IXOTH;
            if ((folder.st_mode & search) == 0)
                throw Failure(
                    QStringLiteral("O servidor do ensaio roda como %1, que não tem acesso à pasta %2. "
                                   "Escolha outra com --scratch-dir ou TMPDIR, como /tmp.")
                        .arg(account->name, parent));
        }
        if (path == u'/') return;
        path = QFileInfo(path).path();
    }
}

// A root shell that kills the process group pgid when its input ends, that is when this process
// dies: a program that changed its user lost the kill-on-parent-death setting (prctl(2)).
std::unique_ptr<ChildProcess> startGuard(qint64 pgid) {
    auto guard = std::make_unique<ChildProcess>();
    ChildOptions options;
    options.input = ChildOptions::Input::Pipe;
    options.outlivesParent = true;
    options.ownProcessGroup = true;
    if (!guard->start({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("read -r _; kill -s KILL -- \"-$1\""), QStringLiteral("sh"),
                       QString::number(pgid)},
                      options))
        throw Failure(QStringLiteral("Não foi possível vigiar o servidor do ensaio: ") +
                      guard->result().error);
    return guard;
}

void endGuard(std::unique_ptr<ChildProcess>& guard) {
    if (guard) guard->stop(std::chrono::milliseconds(0));
    guard.reset();
}

}  // namespace

void removeInterruptedDrills(const QString& parentFolder) {
    const QString parent = parentOrTemporary(parentFolder);
    const UniqueFd parentFd(
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) return;
    const int listed = ::dup(parentFd.get());
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) ::close(listed);
        return;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith("tervalo-ensaio-") || name.startsWith("tervalo-carga-"))
            names << name.toByteArray();
    }
    ::closedir(dir);
    const std::optional<Account> account = drillAccount();
    for (const QByteArray& name : names) {
        const UniqueFd folderFd(
            ::openat(parentFd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!folderFd.valid() || ::fstat(folderFd.get(), &status) != 0) continue;
        const bool work = name.startsWith("tervalo-carga-");
        // A work folder is only ever this user's; a server's folder may be the drill account's.
        const bool ours = status.st_uid == ::geteuid() || (!work && account && status.st_uid == account->uid);
        if (!ours || (work ? workMayLive(folderFd.get(), status) : drillMayLive(folderFd.get(), status)))
            continue;
        removeFolderAt(parentFd.get(), name, folderFd.get(), status.st_dev, status.st_ino);
        say((work ? QStringLiteral("Removida a pasta de trabalho de uma restauração interrompida: %1/%2")
                  : QStringLiteral("Removida a pasta de um ensaio interrompido: %1/%2"))
                .arg(parent, QFile::decodeName(name)));
    }
}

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

ScratchServer::ScratchServer(RunSystem& system, const QString& parentFolder)
    : ScratchServer(system, parentFolder, findServerPrograms()) {}

ScratchServer::ScratchServer(RunSystem& system, const QString& parentFolder, const ServerPrograms& programs)
    : system_(system) {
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

ConnectionSettings ScratchServer::containedConnection(const QString& database) const {
    const QString account = QStringLiteral("'%1'@'localhost'").arg(QLatin1StringView(kContainedUser));
    const QString password = randomPassword();
    // ALL on one database holds that database's rights only: no global one (FILE, SUPER, PROCESS,
    // CREATE USER...) and no GRANT OPTION, which only WITH GRANT OPTION gives.
    runAsRoot(socketPath(),
              {QStringLiteral("DROP USER IF EXISTS ") + account,
               QStringLiteral("CREATE USER %1 IDENTIFIED BY '%2'").arg(account, password),
               QStringLiteral("GRANT ALL PRIVILEGES ON %1.* TO %2").arg(grantedDatabase(database), account)});
    ConnectionSettings settings;
    settings.database = database;
    settings.host = QStringLiteral("localhost");
    settings.user = QString::fromLatin1(kContainedUser);
    settings.password = password;
    return settings;
}

qint64 ScratchServer::processId() const {
    return server_ && server_->running() ? server_->result().processId : 0;
}

void ScratchServer::start(const QString& parentFolder, const ServerPrograms& programs) {
    const std::optional<Account> account = drillAccount();
    if (::geteuid() == 0 && !account)
        throw Failure(QStringLiteral("Não há a conta %1 nem a conta nobody para o servidor do ensaio.")
                          .arg(QLatin1StringView(kDrillAccount)));
    if (account) {
        asAccount_ = true;
        accountUid_ = account->uid;
        accountGid_ = account->gid;
        if (account->name != QLatin1StringView(kDrillAccount))
            say(QStringLiteral("O servidor do ensaio roda como %1; para uma conta só dele: adduser --system "
                               "--group --no-create-home --home /nonexistent %2")
                    .arg(account->name, QLatin1StringView(kDrillAccount)));
    }
    const QString parent = parentOrTemporary(parentFolder);
    parentFd_.reset(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd_.valid()) failCreating(parent + QStringLiteral("/tervalo-ensaio-XXXXXX"), errno);
    struct stat status {};
    if (::fstat(parentFd_.get(), &status) != 0) failCreating(parent, errno);
    checkParent(parent, status, account);
    makeFolder(parent);

    if (QFile::encodeName(socketPath()).size() > kSocketPathLimit)
        fail(QStringLiteral("O caminho do soquete do servidor do ensaio passa de %1 bytes: %2; escolha uma "
                            "pasta temporária de caminho mais curto (TMPDIR).")
                 .arg(kSocketPathLimit)
                 .arg(socketPath()));
    initialise(programs);
    launch(programs);
}

void ScratchServer::makeFolder(const QString& parent) {
    const QByteArray name = makeRandomFolder(parentFd_.get(), parent, "tervalo-ensaio-");
    folder_ = parent + u'/' + QFile::decodeName(name);
    folderFd_.reset(
        ::openat(parentFd_.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folderFd_.valid() || ::fstat(folderFd_.get(), &status) != 0) failCreating(folder_, errno);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    for (const char* sub : {"tmp", "files"}) {
        if (::mkdirat(folderFd_.get(), sub, 0700) != 0)
            failCreating(folder_ + u'/' + QString::fromLatin1(sub), errno);
        if (asAccount_ &&
            ::fchownat(folderFd_.get(), sub, accountUid_, accountGid_, AT_SYMLINK_NOFOLLOW) != 0)
            failCreating(folder_ + u'/' + QString::fromLatin1(sub), errno);
    }
    if (asAccount_ && ::fchown(folderFd_.get(), accountUid_, accountGid_) != 0) failCreating(folder_, errno);
}

bool ScratchServer::startAsAccount(ChildProcess& child, QStringList arguments, const ChildOptions& options) {
    if (asAccount_) {
        const QString setpriv = findProgram(serverProgramFolders(), QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            throw Failure(QStringLiteral("O programa setpriv (pacote util-linux) não foi encontrado."));
        // No supplementary group of root's, no way back to more rights through a set-user-ID program.
        arguments = QStringList{setpriv,
                                QStringLiteral("--reuid=%1").arg(accountUid_),
                                QStringLiteral("--regid=%1").arg(accountGid_),
                                QStringLiteral("--clear-groups"),
                                QStringLiteral("--no-new-privs"),
                                QStringLiteral("--")} +
                    arguments;
    }
    if (!child.start(arguments, options)) return false;
    if (asAccount_) guard_ = startGuard(child.result().processId);
    return true;
}

void ScratchServer::initialise(const ServerPrograms& programs) {
    const QString errorLog = QStringLiteral("--log-error=") + folder_ + QStringLiteral("/error.log");
    // The server's temporary files in the folder, not under TMPDIR, which the drill's account may
    // not be allowed to write.
    const QString tmpdir = QStringLiteral("--tmpdir=") + folder_ + QStringLiteral("/tmp");
    QStringList arguments;
    if (programs.installer.isEmpty()) {
        // MySQL: root@localhost without a password.
        arguments = {programs.server,
                     QStringLiteral("--no-defaults"),
                     QStringLiteral("--initialize-insecure"),
                     QStringLiteral("--datadir=") + folder_ + QStringLiteral("/data"),
                     errorLog,
                     tmpdir};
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
        arguments << errorLog << tmpdir;
    }
    const QString program = QFileInfo(arguments.first()).fileName();
    ChildOptions options;
    options.output = ChildOptions::Output::File;
    options.outputFile = folder_ + QStringLiteral("/install.log");
    // The installer is a script that starts the server itself: its group is stopped as a whole.
    options.ownProcessGroup = true;
    installer_ = std::make_unique<ChildProcess>();
    if (!startAsAccount(*installer_, arguments, options)) fail(describeEnd(program, installer_->result()));
    const std::int64_t deadline = system_.monotonicMs() + std::int64_t{kInstallLimitSeconds} * 1000;
    while (!installer_->poll()) {
        if (system_.monotonicMs() >= deadline)
            fail(QStringLiteral("O %1 não terminou em %2 segundos.").arg(program).arg(kInstallLimitSeconds),
                 true);
        system_.sleepMs(kPollMs);
    }
    const SpawnResult& result = installer_->result();
    if (result.exitStatus != 0)
        fail(QStringLiteral("Não foi possível preparar o servidor do ensaio: o %1 terminou %2.")
                 .arg(program, howItEnded(result)),
             true);
    installer_.reset();
    endGuard(guard_);
}

void ScratchServer::launch(const ServerPrograms& programs) {
    const QStringList arguments = serverArguments(programs, folder_, socketPath());
    ChildOptions options;
    options.output = ChildOptions::Output::File;
    options.outputFile = folder_ + QStringLiteral("/server.out");
    options.ownProcessGroup = true;
    server_ = std::make_unique<ChildProcess>();
    if (!startAsAccount(*server_, arguments, options))
        fail(QStringLiteral("Não foi possível iniciar o servidor do ensaio (%1): %2")
                 .arg(QFileInfo(programs.server).fileName(), server_->result().error));

    const QString socket = socketPath();
    const QByteArray socketName = QFile::encodeName(socket);
    const std::int64_t deadline = system_.monotonicMs() + std::int64_t{kStartLimitSeconds} * 1000;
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
        if (system_.monotonicMs() >= deadline)
            fail(
                QStringLiteral("O servidor do ensaio não respondeu em %1 segundos.").arg(kStartLimitSeconds));
        system_.sleepMs(kPollMs);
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
        // Nothing of a half-made data folder is worth a clean end.
        if (installer_) installer_->stop(std::chrono::milliseconds(0));
        installer_.reset();
        if (server_) server_->stop(std::chrono::seconds(kStopLimitSeconds));
        server_.reset();
        endGuard(guard_);
        if (folderFd_.valid() && !removed_) {
            removeFolderAt(parentFd_.get(), QFile::encodeName(QFileInfo(folder_).fileName()), folderFd_.get(),
                           device_, inode_);
            removed_ = true;
            folderFd_.reset();
            parentFd_.reset();
        }
    } catch (...) {
        // A destructor's way out: what could not be removed stays.
    }
}

WorkFolder::WorkFolder(const QString& parentFolder) {
    const QString parent = parentOrTemporary(parentFolder);
    parentFd_.reset(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!parentFd_.valid() || ::fstat(parentFd_.get(), &status) != 0)
        failCreating(parent + QStringLiteral("/tervalo-carga-XXXXXX"), errno);
    checkParent(parent, status, std::nullopt);
    const QByteArray name = makeRandomFolder(parentFd_.get(), parent, "tervalo-carga-");
    folder_ = parent + u'/' + QFile::decodeName(name);
    folderFd_.reset(
        ::openat(parentFd_.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {};
    if (!folderFd_.valid() || ::fstat(folderFd_.get(), &made) != 0) failCreating(folder_, errno);
    device_ = made.st_dev;
    inode_ = made.st_ino;
    lockFd_.reset(
        ::openat(folderFd_.get(), kWorkLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lockFd_.valid() || ::flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        removeFolderAt(parentFd_.get(), name, folderFd_.get(), device_, inode_);
        failCreating(folder_ + u'/' + QString::fromLatin1(kWorkLock), error);
    }
}

WorkFolder::~WorkFolder() {
    removeFolderAt(parentFd_.get(), QFile::encodeName(QFileInfo(folder_).fileName()), folderFd_.get(),
                   device_, inode_);
}

}  // namespace tervalo
