#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include <QString>
#include <QStringList>

#include "platform/mysql_connection.h"

namespace tervalo {

// tervalo-restore's exit status.
inline constexpr int kRestoreSucceeded = 0;
inline constexpr int kRestoreFailed = 1;
inline constexpr int kRestoreBadUsage = 2;

struct RestoreRequest {
    enum class PasswordFrom { ServerFile, Stdin, Environment };

    QString archive;
    QString programFolder;  // ends with "/"
    std::optional<QString> host;
    std::optional<QString> user;
    std::optional<std::int32_t> port;
    PasswordFrom passwordFrom = PasswordFrom::ServerFile;
    QString passwordVariable;
    QString database;  // the target, unless drill
    bool replaceLive = false;
    bool drill = false;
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

// Reads tervalo-restore's arguments (arguments[0] is the program); defaultFolder is the
// executable's own folder. Checks that the archive exists; touches nothing.
ParsedRestore parseRestoreArguments(const QStringList& arguments, const QString& defaultFolder);

// "`name`" with each backtick doubled: any text as one identifier.
QString quoteIdentifier(const QString& name);

// The mysql client's arguments for settings: the option file first when there is a password,
// every value as one "--name=value" argument.
QStringList mysqlArguments(const ConnectionSettings& settings, bool withOptionFile);

// Restores (or drills) as asked, writing what it does to standard output, progress and errors to
// standard error. Returns the exit status.
int runRestore(const RestoreRequest& request);

}  // namespace tervalo
