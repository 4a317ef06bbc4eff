#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/password_input.h"

namespace tervalo {

// tervalo-restore's exit status; a stop signal N ends it with 128 + N.
inline constexpr int kRestoreSucceeded = 0;
inline constexpr int kRestoreFailed = 1;
inline constexpr int kRestoreBadUsage = 2;

// What the user asked tervalo-restore to do: exactly one of these.
// --info: show what the archive's manifest says, and nothing else.
struct ShowManifest {};
// --drill: the archive in a throwaway server of this machine, its tables counted, then dropped.
struct DrillAlone {
    std::optional<QDateTime> until;  // --until: the configured server's logs replayed there to it
};
// --drill-on-server: the drill, then what our dump of it writes, in a scratch database of the
// configured server.
struct DrillOnServer {};
// --database NAME (or --until alone): the archive into a database of the configured server.
struct RestoreInto {
    QString database;  // the target; empty with until: the moment's own new database
    bool replaceLive = false;
    bool undo = true;                      // an undo archive before an existing database changes
    bool ignoreForeignReferences = false;  // go on when other databases' keys reference replaced tables
    std::optional<QDateTime> until;        // roll the restore forward to this local moment
};
using RestoreMode = std::variant<ShowManifest, DrillAlone, DrillOnServer, RestoreInto>;

struct RestoreRequest {
    QString archive;
    QString programFolder;  // ends with "/"
    std::optional<QString> host;
    std::optional<QString> user;
    std::optional<std::int32_t> port;
    std::optional<PasswordSource> passwordFrom;  // none: the server file's password
    QString passwordVariable;
    QString scratchFolder;  // where the throwaway server and the work files go; empty: TMPDIR
    RestoreMode mode;
};

// Whether mode is one of the drills.
bool isDrill(const RestoreMode& mode);

// What the command line asked for: a request, a text to print and end with success (--help), or
// a refusal to print and end with kRestoreBadUsage.
struct UsageText {
    QString text;
};
struct UsageError {
    QString message;
};
using ParsedRestore = std::variant<RestoreRequest, UsageText, UsageError>;

// Reads tervalo-restore's arguments (arguments[0] is the program); defaultFolder is the program
// folder when --program-folder is not given. Checks that the archive exists; touches nothing.
ParsedRestore parseRestoreArguments(const QStringList& arguments, const QString& defaultFolder);

// A problem with a database name from outside (empty, too long, a NUL, a trailing blank), or none.
std::optional<QString> databaseNameProblem(const QString& name);

// "Não há ERP.INI na pasta do programa X; indique a pasta com ..." when programFolder (ending with
// "/") has no ERP.INI, or nothing.
std::optional<QString> programFolderProblem(const QString& programFolder);

}  // namespace tervalo
