#include "platform/option_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {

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

PrivateOptionFile::PrivateOptionFile(const QByteArray& content) {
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
    UniqueFd fd(::open(file_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error_ = QFile::decodeName(file_) + QStringLiteral(": ") + systemErrorText(errno);
        return;
    }
    int failure = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
    if (failure == 0 && !writeAll(fd.get(), content)) failure = errno;
    const int closed = fd.close();
    if (failure == 0) failure = closed;
    if (failure != 0) {
        error_ = QFile::decodeName(file_) + QStringLiteral(": ") + systemErrorText(failure);
        return;
    }
    ok_ = true;
}

PrivateOptionFile::~PrivateOptionFile() {
    if (!file_.isEmpty()) ::unlink(file_.constData());
    if (!folder_.isEmpty()) ::rmdir(folder_.constData());
}

QString PrivateOptionFile::path() const {
    return QFile::decodeName(file_);
}

}  // namespace tervalo
