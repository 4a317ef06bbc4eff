#include "platform/private_files.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

}  // namespace

void makePrivateFolder(const QString& path) {
    const QString folder = QDir::cleanPath(path);
    const QByteArray bytes = encoded(folder);
    // Only the last level is private; its parents (the backup folder) are made as the run makes them.
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) failCreating(parent, ENOENT);
    if (::mkdir(bytes.constData(), 0700) == 0) return;
    const int error = errno;
    if (error == EEXIST && QFileInfo(folder).isDir()) return;
    failCreating(path, error);
}

bool renameNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to,
                       const QString& shownTo) {
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    // A file system without the flag: a hard link (of a link itself) fails the same way when the
    // name is taken.
    if (const int error = errno; error != EINVAL && error != ENOSYS) failWriting(shownTo, error);
    if (::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) != 0) {
        if (errno == EEXIST) return false;
        failWriting(shownTo, errno);
    }
    ::unlinkat(fromFolder, from.constData(), 0);
    return true;
}

bool renameNoReplace(const QString& from, const QString& to) {
    if (!renameNoReplaceAt(AT_FDCWD, encoded(from), AT_FDCWD, encoded(to), to)) return false;
    syncFolderOf(to);
    return true;
}

void removeFile(const QString& path) {
    if (::unlink(encoded(path).constData()) == 0 || errno == ENOENT) return;
    const int error = errno;
    throw Failure(QStringLiteral("Não foi possível apagar ") + path + QStringLiteral(": ") +
                  systemErrorText(error));
}

}  // namespace tervalo
