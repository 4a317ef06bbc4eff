#pragma once

#include <QString>
#include <QStringList>

#include "platform/mysql_connection.h"
#include "platform/process_posix.h"
#include "platform/run_system.h"

namespace tervalo {

class ChildProcess;
class Connection;

// The dump file: programFolder (ending with "/") + "backup/backup.sql".
QString dumpFilePath(const QString& programFolder);

// How the dump is made: ERP.INI [BACKUP] TRANSACAO_UNICA and LIMITE_PARADO_MINUTOS, and what the
// server and the user allow.
struct DumpOptions {
    bool singleTransaction = false;  // one consistent InnoDB snapshot, no table locks
    int stallSeconds = 30 * 60;      // a dump file that stops growing this long is stopped; 0: never
    bool masterData = false;         // the binary log coordinates of the snapshot, as a comment
    bool programObjects = false;     // the routines, events and triggers along with the tables
};

// mysqldump's argument vector: clientArguments("mysqldump", settings, optionFile, {socketPath}) (the
// option file first, then "--host=", "--port=", "--user=", and for host "localhost"
// "--protocol=socket" and "--socket=" + socketPath when it is known), then "--comments",
// "--single-transaction" when asked, "--master-data=2" when asked (the binary log coordinates as a
// comment near the top), "--routines --events --triggers" when asked, "--verbose",
// "--extended-insert" and the database. No command interpreter reads it: each value is one
// argument, exactly as configured; the password never appears in it. "--comments" keeps the
// closing comment that tells a complete dump, whatever an option file says; the socket keeps the
// dump on the connection's own transport.
QStringList buildDumpCommand(const ConnectionSettings& settings, const QString& optionFile,
                             const QString& socketPath = QString(), const DumpOptions& options = {});

// Asks the server, from the user's grants, whether mysqldump may read the database's routines and
// events: "1" when it may. Routines need SELECT on mysql.proc (global, on the mysql database or on
// the table) unless the user is the definer of every routine it sees there; events need EVENT,
// global or on the database. Without them mysqldump --routines --events stops half way.
extern const QString kProgramObjectRights;

// Why the nightly dump leaves the routines and events out, in one run-log line; empty when the
// user may read them. qaux is connected to the dumped database.
QString programObjectsProblem(StatementRunner& qaux);

// Dumps the database into a new file; does not judge the dump (see dumpLooksComplete). Throws
// Failure, in the run log's words, for a mysqldump that could not start, ended otherwise than with
// status 0 or stopped writing (it is stopped first), and Interrupted for a stop signal (after
// stopping mysqldump).
class DumpRunner {
public:
    virtual ~DumpRunner() = default;
    virtual void runDump(const QString& dumpFile, const DumpOptions& options) = 0;
};

// The real mysqldump, with the connection's settings and socket as they are at dump time. Whatever
// stands at the dump file's name is removed first (a link is never followed) and the file is
// created anew with mode 0600. A non-empty password reaches mysqldump through an inherited pipe,
// never the disk or the command line; an empty one gives no password option at all, so nothing
// waits for input. mysqldump dies with this process. On a terminal, a progress line shows the
// bytes written. The stop signal, the clock and the pause between looks at the dump come from
// `system`.
class MysqldumpRunner : public DumpRunner {
public:
    MysqldumpRunner(const Connection& erp, RunSystem& system) : erp_(erp), system_(system) {}
    void runDump(const QString& dumpFile, const DumpOptions& options) override;

private:
    // The child's options: its output into dumpFile, the password into the option file.
    void start(ChildProcess& mysqldump, const QString& dumpFile, const DumpOptions& options);
    // Until mysqldump ends; stops it for a stop signal or a file that no longer grows.
    void watch(ChildProcess& mysqldump, const QString& dumpFile, const DumpOptions& options);

    const Connection& erp_;
    RunSystem& system_;
};

// Whether the file's last non-empty line is mysqldump's closing "-- Dump completed" comment.
// Reads only the file's last few KiB.
bool dumpLooksComplete(const QString& dumpFile);

// The dump client's name and version as the dump's header comment gives them ("MariaDB dump 10.19
// Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)"): the text of the first "--" comment
// line, after the sandbox line newer clients write first. Empty when the head has no such line.
// Reads only the file's first few KiB.
QString dumpClientLine(const QString& dumpFile);
// The same from the dump's first bytes (at least its first few KiB, or all of a shorter dump).
QString dumpClientLineOf(const QByteArray& head);

}  // namespace tervalo
