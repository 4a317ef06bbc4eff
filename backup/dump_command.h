#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "config/settings.h"
#include "platform/process_posix.h"

namespace tervalo {

// mysqldump's argument vector and where its standard output goes. No command interpreter reads
// it: each value is one argument, exactly as configured.
struct DumpCommand {
    QStringList arguments;  // "mysqldump" first
    QString outputFile;     // the dump file
};

// How a dump went: the process's outcome and the file that received its output.
struct DumpResult {
    SpawnResult process;
    QString dumpFile;
};

// The dump file: programFolder (ending with "/") + "backup/backup.sql".
QString dumpFilePath(const QString& programFolder);

// ["mysqldump", "--defaults-extra-file=" + optionFile when optionFile is not empty, database, "-v",
// "-e", "-h", host, "-u", user, "-P", port]; the password never appears in it.
DumpCommand buildDumpCommand(const ConnectionSettings& settings, const QString& programFolder,
                             const QString& optionFile);

// The text of a client option file that holds password, quoted and escaped so that MariaDB's
// option-file reader gives it back unchanged (blanks, quotes, backslashes and '#' included).
QByteArray clientOptionFileText(const QString& password);

// Dumps the database with mysqldump into dumpFilePath(programFolder), whose folder must exist, and
// waits for its end. A non-empty password travels in a private option file that is removed before
// this returns; an empty one gives no password option at all. Never throws; does not judge the
// dump (see dumpLooksComplete).
DumpResult runDump(const ConnectionSettings& settings, const QString& programFolder);

// Whether the file's last non-empty line is mysqldump's closing "-- Dump completed" comment.
// Reads only the file's last few KiB.
bool dumpLooksComplete(const QString& dumpFile);

}  // namespace tervalo
