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

bool renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = encoded(from);
    const QByteArray destination = encoded(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        // A file system without the flag: a hard link fails the same way when the name is taken.
        if (const int error = errno; error != EINVAL && error != ENOSYS) failWriting(to, error);
        if (::link(source.constData(), destination.constData()) != 0) {
            if (errno == EEXIST) return false;
            failWriting(to, errno);
        }
        ::unlink(source.constData());
    }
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
