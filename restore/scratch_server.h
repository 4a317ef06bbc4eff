#pragma once

#include <memory>

#include <sys/types.h>

#include <QString>
#include <QStringList>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/mysql_connection.h"
#include "platform/run_system.h"

namespace tervalo {

class ChildProcess;
struct ChildOptions;

// No server program on this machine: "Os programas do servidor MariaDB não estão instalados;
// instale o pacote mariadb-server."
class ServerProgramsMissing : public Failure {
public:
    ServerProgramsMissing();
};

// The machine's server programs that a drill starts its own server from.
struct ServerPrograms {
    QString server;     // mariadbd, or mysqld
    QString installer;  // mariadb-install-db or mysql_install_db; empty: MySQL's server makes its
                        // own data folder (--initialize-insecure)
};

// Where the server programs are looked for: the search path, then /usr/sbin, /usr/local/sbin and
// /usr/bin (the server lies in sbin, which a normal user's search path often lacks).
QStringList serverProgramFolders();

// mariadbd, else mysqld, from the first of folders that holds it, with the matching installer.
// Throws ServerProgramsMissing when there is no server, or a MariaDB server without its installer.
ServerPrograms findServerPrograms(const QStringList& folders = serverProgramFolders());

// The account that a drill run by root starts its server as: tervalo-ensaio (made by the package),
// else nobody.
inline constexpr char kDrillAccount[] = "tervalo-ensaio";

// Removes the folders <parentFolder>/tervalo-ensaio-* (parentFolder empty: TMPDIR, or /tmp) that
// a drill killed outright left behind: owned by this user or by the drill's account, with no live
// server (its server.pid names no live process, or there is no server.pid and the folder is over an
// hour old). Says "Removida a pasta de um ensaio interrompido: X" for each. Removes as well this
// user's work folders tervalo-carga-* whose restore has ended (see WorkFolder), saying "Removida a
// pasta de trabalho de uma restauração interrompida: X". Never throws.
void removeInterruptedDrills(const QString& parentFolder = {});

// A MariaDB/MySQL server of our own for a drill: started from the machine's server programs in a
// new private folder, reachable only through its socket, stopped and removed on every way out
// (the destructor, also after a stop signal). Run by root, the server and its installer run as the
// drill's account, which owns the folder; run by anyone else, as that user. Archived statements go
// through containedConnection(), whose account holds rights on one database alone.
class ScratchServer {
public:
    // Waits for the server to be initialised and started, each with a time limit.
    static constexpr int kInstallLimitSeconds = 300;
    static constexpr int kStartLimitSeconds = 120;
    // A server that has not ended this long after SIGTERM is killed.
    static constexpr int kStopLimitSeconds = 60;

    // The account of containedConnection().
    static constexpr char kContainedUser[] = "tervalo_carga";

    // Starts a server from findServerPrograms() in a new folder <parentFolder>/tervalo-ensaio-XXXXXX
    // (mode 0700; parentFolder empty: TMPDIR, or /tmp). A parent folder that other users may change
    // (writable by group or others without the sticky bit, or owned by another user than root or
    // this one) is refused, and so is one the drill's account cannot reach. Throws ServerProgramsMissing,
    // Failure for anything else (with the last lines of the server's error log), and Interrupted when a stop
    // signal arrives meanwhile (system's: its stop, its pauses and its clock); in every case after
    // stopping what it started and removing the folder.
    explicit ScratchServer(RunSystem& system, const QString& parentFolder = {});
    ScratchServer(RunSystem& system, const QString& parentFolder, const ServerPrograms& programs);
    // stop(); never throws.
    ~ScratchServer();
    ScratchServer(const ScratchServer&) = delete;
    ScratchServer& operator=(const ScratchServer&) = delete;

    // Host "localhost" (the socket), user root, empty password, no database: for the drill's own
    // bookkeeping, never for an archive's statements.
    ConnectionSettings connection() const;
    // Makes the account kContainedUser@localhost anew with a random password and every right on
    // database alone (which need not exist yet; the account may create it) and nothing global, and
    // returns its settings: host "localhost" (the socket), that user and password, database. Throws
    // Failure.
    ConnectionSettings containedConnection(const QString& database) const;
    // The server's socket; "localhost" reaches the server only with it (mysql --socket=...).
    QString socketPath() const { return folder_ + QStringLiteral("/s.sock"); }
    // The private folder, gone after stop().
    const QString& folder() const { return folder_; }
    // The server's process id, 0 once stopped.
    qint64 processId() const;

    // Ends the server (SIGTERM, then SIGKILL after kStopLimitSeconds), waits for it and removes the
    // folder through the descriptors opened when it was made: a folder swapped for a link meanwhile
    // takes nothing outside with it. Doing it again does nothing; never throws.
    void stop();

private:
    void start(const QString& parentFolder, const ServerPrograms& programs);
    void makeFolder(const QString& parent);
    void initialise(const ServerPrograms& programs);
    void launch(const ServerPrograms& programs);
    // Starts child with arguments, as the drill's account when there is one; a guard then kills
    // its process group should this process die without stopping it.
    bool startAsAccount(ChildProcess& child, QStringList arguments, const ChildOptions& options);
    // Throws Failure: what, then the last lines of the error log (of the installer's output when
    // withInstallLog and the error log is empty).
    [[noreturn]] void fail(const QString& what, bool withInstallLog = false) const;

    // How often the installer and the starting server are looked at.
    static constexpr int kPollMs = 100;

    RunSystem& system_;
    QString folder_;
    bool removed_ = false;
    // The parent folder and the folder itself, open from creation to removal, and who the folder is.
    UniqueFd parentFd_;
    UniqueFd folderFd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // Run by root: the drill's account, which the server and the installer run as.
    bool asAccount_ = false;
    uid_t accountUid_ = 0;
    gid_t accountGid_ = 0;
    std::unique_ptr<ChildProcess> installer_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> guard_;
};

// A private folder for a restore's own files beside the throwaway server (the archive that our
// dump of that server makes): <parentFolder>/tervalo-carga-XXXXXX, mode 0700, this user's, in a
// parent folder checked as the server's is. A lock held on its file em-uso marks it in use until
// the destructor removes it through the descriptors opened at creation; a folder whose lock nobody
// holds (and that has not changed for a minute) is a killed run's, which removeInterruptedDrills
// removes. Throws Failure.
class WorkFolder {
public:
    explicit WorkFolder(const QString& parentFolder = {});
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    QString filePath(const QString& name) const { return folder_ + u'/' + name; }
    const QString& folder() const { return folder_; }

private:
    QString folder_;
    UniqueFd parentFd_;
    UniqueFd folderFd_;
    UniqueFd lockFd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace tervalo
