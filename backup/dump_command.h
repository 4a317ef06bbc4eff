#pragma once

#include <QString>
#include <QStringList>

#include "platform/mysql_connection.h"
#include "platform/process_posix.h"

namespace tervalo {

class Connection;

// The dump file: programFolder (ending with "/") + "backup/backup.sql".
QString dumpFilePath(const QString& programFolder);

// mysqldump's argument vector: ["mysqldump", "--defaults-extra-file=" + optionFile when optionFile
// is not empty, "--comments", database, "-v", "-e", "-h", host, "-u", user, "-P", port, then for
// host "localhost" "--protocol=socket" and "--socket=" + socketPath when it is known]. No
// command interpreter reads it: each value is one argument, exactly as configured; the password
// never appears in it. "--comments" keeps the closing comment that tells a complete dump, whatever
// an option file says; the socket keeps the dump on the connection's own transport.
QStringList buildDumpCommand(const ConnectionSettings& settings, const QString& optionFile,
                             const QString& socketPath = QString());

// Dumps the database into a file and reports how the process ended; never throws and does not
// judge the dump (see dumpLooksComplete).
class DumpRunner {
public:
    virtual ~DumpRunner() = default;
    virtual SpawnResult runDump(const QString& dumpFile) = 0;
};

// The real mysqldump, with the connection's settings as they are at dump time. A non-empty
// password travels in a private option file that is removed before runDump returns; an empty one
// gives no password option at all, so nothing waits for input.
class MysqldumpRunner : public DumpRunner {
public:
    explicit MysqldumpRunner(const Connection& erp) : erp_(erp) {}
    SpawnResult runDump(const QString& dumpFile) override;

private:
    const Connection& erp_;
};

// Whether the file's last non-empty line is mysqldump's closing "-- Dump completed" comment.
// Reads only the file's last few KiB.
bool dumpLooksComplete(const QString& dumpFile);

}  // namespace tervalo
