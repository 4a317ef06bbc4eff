#include "backup/dump_command.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "backup/win_exec.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

// Shown normally, as a console window would be on Windows; meaningless here.
constexpr std::uint16_t kShowNormal = 1;

// Enough for the closing comment and any blank lines after it; a huge dump is never read whole.
constexpr qint64 kTailBytes = 4096;

// The password's option file, in a folder of its own that only this user can enter; both are
// removed when this goes out of scope, whichever way the dump ended.
class PrivateOptionFile {
public:
    explicit PrivateOptionFile(const QByteArray& content) {
        // Not QDir::tempPath(): it gives an empty path, that is the root folder, when TMPDIR is missing.
        QString base = qEnvironmentVariable("TMPDIR");
        if (base.isEmpty()) base = QStringLiteral("/tmp");
        QByteArray folder = QFile::encodeName(base) + "/tervalo-dump-XXXXXX";
        // mkdtemp creates the folder with mode 0700.
        if (::mkdtemp(folder.data()) == nullptr) {
            error_ = QFile::decodeName(folder) + QStringLiteral(": ") + systemErrorText(errno);
            return;
        }
        folder_ = folder;
        file_ = folder + "/client.cnf";
        const int fd = ::open(file_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error_ = QFile::decodeName(file_) + QStringLiteral(": ") + systemErrorText(errno);
            return;
        }
        int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
        qsizetype written = 0;
        while (failure == 0 && written < content.size()) {
            const ssize_t n =
                ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
            if (n < 0 && errno != EINTR) failure = errno;
            if (n > 0) written += n;
        }
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) {
            error_ = QFile::decodeName(file_) + QStringLiteral(": ") + systemErrorText(failure);
            return;
        }
        ok_ = true;
    }

    ~PrivateOptionFile() {
        if (!file_.isEmpty()) ::unlink(file_.constData());
        if (!folder_.isEmpty()) ::rmdir(folder_.constData());
    }

    PrivateOptionFile(const PrivateOptionFile&) = delete;
    PrivateOptionFile& operator=(const PrivateOptionFile&) = delete;

    bool ok() const { return ok_; }
    QString path() const { return QFile::decodeName(file_); }
    const QString& error() const { return error_; }

private:
    QByteArray folder_;
    QByteArray file_;
    QString error_;
    bool ok_ = false;
};

DumpResult notStarted(const QString& dumpFile, const QString& error) {
    DumpResult result;
    result.dumpFile = dumpFile;
    result.process.error = error;
    return result;
}

}  // namespace

QString dumpFilePath(const QString& programFolder) {
    return programFolder + QStringLiteral("backup/backup.sql");
}

DumpCommand buildDumpCommand(const ConnectionSettings& settings, const QString& programFolder,
                             const QString& optionFile) {
    DumpCommand command;
    command.arguments << QStringLiteral("mysqldump");
    // mysqldump only honours this option in first place.
    if (!optionFile.isEmpty()) command.arguments << QStringLiteral("--defaults-extra-file=") + optionFile;
    command.arguments << settings.database << QStringLiteral("-v") << QStringLiteral("-e")
                      << QStringLiteral("-h") << settings.host << QStringLiteral("-u") << settings.user
                      << QStringLiteral("-P") << QString::number(settings.port);
    command.outputFile = dumpFilePath(programFolder);
    return command;
}

QByteArray clientOptionFileText(const QString& password) {
    // MariaDB's option-file reader drops one pair of surrounding quotes, keeps a '#' that lies
    // inside them, and turns \" \\ \n \r \t back into the characters; everything else is literal.
    QByteArray value;
    for (const char c : password.toUtf8()) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '"':
                value += "\\\"";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            default:
                value += c;
        }
    }
    return QByteArray("[client]\npassword=\"") + value + "\"\n";
}

DumpResult runDump(const ConnectionSettings& settings, const QString& programFolder) {
    const QString dumpFile = dumpFilePath(programFolder);
    try {
        // The database name is mysqldump's only positional argument: one that begins with a
        // hyphen would be read as an option, so it is refused rather than passed.
        if (settings.database.startsWith(QLatin1Char('-'))) {
            return notStarted(
                dumpFile,
                QStringLiteral("o nome do banco de dados não pode começar com hífen: ") + settings.database);
        }
        // The option file cannot hold a NUL, and the server would never see one anyway.
        if (settings.password.contains(QChar(u'\0'))) {
            return notStarted(dumpFile, QStringLiteral("a senha do banco de dados contém um caractere nulo"));
        }
        std::unique_ptr<PrivateOptionFile> optionFile;
        if (!settings.password.isEmpty()) {
            optionFile = std::make_unique<PrivateOptionFile>(clientOptionFileText(settings.password));
            if (!optionFile->ok()) return notStarted(dumpFile, optionFile->error());
        }
        const DumpCommand command =
            buildDumpCommand(settings, programFolder, optionFile ? optionFile->path() : QString());
        DumpResult result;
        result.dumpFile = dumpFile;
        WinExecAndWait(command.arguments, kShowNormal, true, &result.process, command.outputFile);
        return result;
    } catch (...) {
        return notStarted(dumpFile, systemErrorText(ENOMEM));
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
