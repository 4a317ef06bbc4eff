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

struct RestoreRequest {
    QString archive;
    QString programFolder;  // ends with "/"
    std::optional<QString> host;
    std::optional<QString> user;
    std::optional<std::int32_t> port;
    std::optional<PasswordSource> passwordFrom;  // none: the server file's password
    QString passwordVariable;
    QString database;  // the target, unless drill
    bool replaceLive = false;
    bool drill = false;
    bool drillOnServer = false;            // the drill's scratch database on the configured server
    QString scratchFolder;                 // where the drill's own server keeps its files; empty: TMPDIR
    bool undo = true;                      // an undo archive before an existing database changes
    bool ignoreForeignReferences = false;  // go on when other databases' keys reference replaced tables
    bool info = false;                     // only show what the archive's manifest says
    std::optional<QDateTime> until;        // roll the restore forward to this local moment
};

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
