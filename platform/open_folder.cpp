#include "platform/open_folder.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/failure.h"
#include "platform/private_files.h"
#include "platform/temporary_file.h"

namespace tervalo {

namespace {

QByteArray encoded(const QString& name) {
    return QFile::encodeName(name);
}

// What a failed openat of a name that fstatat just found says about it.
SmallFile::Status statusOfOpenError(int error) {
    switch (error) {
        case ENOENT:
            return SmallFile::Status::Missing;
        case ELOOP:
            return SmallFile::Status::Link;
        case EACCES:
        case EPERM:
            return SmallFile::Status::NoAccess;
        case ENXIO:
            return SmallFile::Status::NotRegular;
        default:
            return SmallFile::Status::Failed;
    }
}

// Reads the open file `fd` into `file` when it is a regular file of at most `limit` bytes.
void readOpenedFile(int fd, qint64 limit, SmallFile& file) {
    struct stat st {};
    // Something else may have taken the name between the look and the open.
    if (::fstat(fd, &st) != 0) {
        file.error = errno;
        return;
    }
    file.owner = st.st_uid;
    if (!S_ISREG(st.st_mode)) {
        file.status = SmallFile::Status::NotRegular;
        return;
    }
    if (st.st_size > limit) {
        file.status = SmallFile::Status::TooLarge;
        return;
    }
    // One byte past the limit shows a file that grew after fstat.
    file.bytes.resize(limit + 1);
    const ssize_t n = readFull(fd, file.bytes.data(), std::size_t(limit + 1));
    if (n < 0) {
        file.error = errno;
        file.bytes.clear();
        return;
    }
    if (n > limit) {
        file.bytes.clear();
        file.status = SmallFile::Status::TooLarge;
        return;
    }
    file.bytes.truncate(n);
    file.status = SmallFile::Status::Read;
}

}  // namespace

OpenFolder OpenFolder::open(const QString& path) {
    // O_NOFOLLOW: a link standing for the folder fails with ELOOP (or ENOTDIR) instead of leading
    // elsewhere.
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return OpenFolder();
    return OpenFolder(std::move(fd), path);
}

QString OpenFolder::pathOf(const QString& name) const {
    return QDir(path_).filePath(name);
}

uid_t OpenFolder::owner() const {
    struct stat st {};
    if (!valid() || ::fstat(fd_.get(), &st) != 0) return uid_t(-1);
    return st.st_uid;
}

std::optional<QStringList> OpenFolder::names() const {
    // fdopendir takes the descriptor over, so it gets a copy of its own.
    const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    ::rewinddir(dir);
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QStringLiteral(".") && name != QStringLiteral("..")) names.append(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return names;
}

SmallFile OpenFolder::readSmallFile(const QString& name, qint64 limit) const {
    SmallFile file;
    const QByteArray bytes = encoded(name);
    struct stat st {};
    if (::fstatat(fd_.get(), bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        file.error = errno;
        file.status = file.error == ENOENT ? SmallFile::Status::Missing : SmallFile::Status::Failed;
        return file;
    }
    file.owner = st.st_uid;
    if (S_ISLNK(st.st_mode)) {
        file.status = SmallFile::Status::Link;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.status = SmallFile::Status::NotRegular;
        return file;
    }

    const UniqueFd fd(
        ::openat(fd_.get(), bytes.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        file.error = errno;
        file.status = statusOfOpenError(file.error);
        return file;
    }
    readOpenedFile(fd.get(), limit, file);
    return file;
}

bool OpenFolder::writeNewFile(const QString& name, const QByteArray& bytes) const {
    TemporaryFile file(*this, name, TemporaryName::Hidden, 0600);
    handOverToFolderOwner(file.fd(), owner());
    if (!writeAll(file.fd(), bytes)) failWriting(file.finalPath(), errno);
    return file.commit(OnCommit::NoReplace);
}

bool OpenFolder::moveNoReplace(const QString& name, const OpenFolder& to, const QString& toName) const {
    if (!renameNoReplaceAt(fd_.get(), encoded(name), to.fd_.get(), encoded(toName), to.pathOf(toName)))
        return false;
    ::fsync(to.fd_.get());
    if (to.fd_.get() != fd_.get()) ::fsync(fd_.get());
    return true;
}

void OpenFolder::remove(const QString& name) const {
    if (::unlinkat(fd_.get(), encoded(name).constData(), 0) == 0 || errno == ENOENT) return;
    const int error = errno;
    throw Failure(QStringLiteral("Não foi possível apagar ") + pathOf(name) + QStringLiteral(": ") +
                  systemErrorText(error));
}

OpenFolder OpenFolder::makeChild(const QString& name) const {
    const QByteArray bytes = encoded(name);
    const bool made = ::mkdirat(fd_.get(), bytes.constData(), 0700) == 0;
    if (!made && errno != EEXIST) failCreating(pathOf(name), errno);
    UniqueFd child(::openat(fd_.get(), bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) failCreating(pathOf(name), errno);
    if (made) handOverToFolderOwner(child.get(), owner());
    return OpenFolder(std::move(child), pathOf(name));
}

OpenFolder OpenFolder::openOrCreate(const QString& path, IfMissing ifMissing,
                                    const std::function<void(const QString& aside)>& movedAside) {
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // rename moves a link itself: what it points to is never touched.
        QString aside = path + QStringLiteral(".ilegivel");
        for (int n = 1; !renameNoReplace(path, aside); ++n)
            aside = path + QStringLiteral(".ilegivel.") + QString::number(n);
        if (movedAside) movedAside(aside);
    }
    OpenFolder folder = open(path);
    if (!folder.valid() && errno == ENOENT && ifMissing == IfMissing::Make) {
        makePrivateFolder(path);
        folder = open(path);
        // A run as root (under sudo) makes it for the owner of the folder above, whose runs read
        // it; that folder is looked at as the path reaches it.
        struct stat parent {};
        if (folder.valid() && ::stat(encoded(QFileInfo(path).absolutePath()).constData(), &parent) == 0)
            handOverToFolderOwner(folder.fd(), parent.st_uid);
    }
    if (!folder.valid() && (ifMissing == IfMissing::Make || errno != ENOENT)) failOpen(path, errno);
    return folder;
}

bool OpenFolder::trusts(uid_t entryOwner) const {
    return entryOwner == ::geteuid() || entryOwner == 0 || entryOwner == owner();
}

}  // namespace tervalo
