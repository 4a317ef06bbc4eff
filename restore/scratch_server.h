#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "platform/failure.h"
#include "platform/mysql_connection.h"

namespace tervalo {

class ChildProcess;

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

// A MariaDB/MySQL server of our own for a drill: started from the machine's server programs in a
// new private folder, reachable only through its socket, stopped and removed on every way out
// (the destructor, also after a stop signal).
class ScratchServer {
public:
    // Waits for the server to be initialised and started, each with a time limit.
    static constexpr int kInstallLimitSeconds = 300;
    static constexpr int kStartLimitSeconds = 120;
    // A server that has not ended this long after SIGTERM is killed.
    static constexpr int kStopLimitSeconds = 60;

    // Starts a server from findServerPrograms() in a new folder <parentFolder>/tervalo-ensaio-XXXXXX
    // (mode 0700; parentFolder empty: TMPDIR, or /tmp). Throws ServerProgramsMissing, Failure for
    // anything else (with the last lines of the server's error log), and Interrupted when a stop
    // signal arrives meanwhile; in every case after stopping what it started and removing the folder.
    explicit ScratchServer(const QString& parentFolder = {});
    ScratchServer(const QString& parentFolder, const ServerPrograms& programs);
    // stop(); never throws.
    ~ScratchServer();
    ScratchServer(const ScratchServer&) = delete;
    ScratchServer& operator=(const ScratchServer&) = delete;

    // Host "localhost" (the socket), user root, empty password, no database.
    ConnectionSettings connection() const;
    // The server's socket; "localhost" reaches the server only with it (mysql --socket=...).
    QString socketPath() const { return folder_ + QStringLiteral("/s.sock"); }
    // The private folder, gone after stop().
    const QString& folder() const { return folder_; }
    // The server's process id, 0 once stopped.
    qint64 processId() const;

    // Ends the server (SIGTERM, then SIGKILL after kStopLimitSeconds), waits for it and removes the
    // folder. Doing it again does nothing; never throws.
    void stop();

private:
    void start(const QString& parentFolder, const ServerPrograms& programs);
    void initialise(const ServerPrograms& programs);
    void launch(const ServerPrograms& programs);
    // Throws Failure: what, then the last lines of the error log (of the installer's output when
    // withInstallLog and the error log is empty).
    [[noreturn]] void fail(const QString& what, bool withInstallLog = false) const;

    QString folder_;
    bool removed_ = false;
    std::unique_ptr<ChildProcess> installer_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace tervalo
