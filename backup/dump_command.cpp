#include "backup/dump_command.h"

#include <cerrno>
#include <memory>

#include <QFile>

#include "platform/failure.h"
#include "platform/option_file.h"

namespace tervalo {

namespace {

// Enough for the closing comment and any blank lines after it; a huge dump is never read whole.
constexpr qint64 kTailBytes = 4096;

SpawnResult notStarted(const QString& error) {
    SpawnResult result;
    result.error = error;
    return result;
}

}  // namespace

QString dumpFilePath(const QString& programFolder) {
    return programFolder + QStringLiteral("backup/backup.sql");
}

QStringList buildDumpCommand(const ConnectionSettings& settings, const QString& optionFile,
                             const QString& socketPath) {
    QStringList arguments{QStringLiteral("mysqldump")};
    // mysqldump only honours this option in first place.
    if (!optionFile.isEmpty()) arguments << QStringLiteral("--defaults-extra-file=") + optionFile;
    arguments << QStringLiteral("--comments");
    arguments << settings.database << QStringLiteral("-v") << QStringLiteral("-e") << QStringLiteral("-h")
              << settings.host << QStringLiteral("-u") << settings.user << QStringLiteral("-P")
              << QString::number(settings.port);
    // The client library reaches "localhost" through the local socket. mysqldump takes a "-P" on its
    // command line as a request for TCP, and the last transport option wins: these come after it.
    if (settings.host == QStringLiteral("localhost")) {
        arguments << QStringLiteral("--protocol=socket");
        if (!socketPath.isEmpty()) arguments << QStringLiteral("--socket=") + socketPath;
    }
    return arguments;
}

SpawnResult MysqldumpRunner::runDump(const QString& dumpFile) {
    const ConnectionSettings& settings = erp_.settings();
    try {
        // The database name is mysqldump's only positional argument: one that begins with a
        // hyphen would be read as an option, so it is refused rather than passed.
        if (settings.database.startsWith(QLatin1Char('-'))) {
            return notStarted(QStringLiteral("o nome do banco de dados não pode começar com hífen: ") +
                              settings.database);
        }
        // The option file cannot hold a NUL, and the server would never see one anyway.
        if (settings.password.contains(QChar(u'\0')))
            return notStarted(QStringLiteral("a senha do banco de dados contém um caractere nulo"));
        std::unique_ptr<PrivateOptionFile> optionFile;
        if (!settings.password.isEmpty()) {
            optionFile = std::make_unique<PrivateOptionFile>(clientOptionFileText(settings.password));
            if (!optionFile->ok()) return notStarted(optionFile->error());
        }
        return WinExecAndWait(
            buildDumpCommand(settings, optionFile ? optionFile->path() : QString(), erp_.socketPath()), true,
            dumpFile);
    } catch (...) {
        return notStarted(systemErrorText(ENOMEM));
    }
}

bool dumpLooksComplete(const QString& dumpFile) {
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    const qint64 start = size > kTailBytes ? size - kTailBytes : 0;
    if (!file.seek(start)) return false;
    const QByteArray tail = file.read(kTailBytes);
    if (tail.size() != size - start) return false;

    qsizetype end = tail.size();
    while (end > 0) {
        const qsizetype newline = tail.lastIndexOf('\n', end - 1);
        const QByteArray line = tail.mid(newline + 1, end - newline - 1);
        if (!line.trimmed().isEmpty()) {
            // A line that began before the tail is longer than any closing comment.
            if (newline < 0 && start > 0) return false;
            return line.startsWith("-- Dump completed");
        }
        if (newline < 0) break;
        end = newline;
    }
    return false;
}

}  // namespace tervalo
