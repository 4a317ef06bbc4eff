#include "platform/open_folder.h"

#include <cerrno>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/failure.h"

namespace tervalo {

namespace {

QByteArray encoded(const QString& name) {
    return QFile::encodeName(name);
}

// Six characters of the kind mkstemp puts in a temporary name.
QString randomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    QString suffix;
    for (int i = 0; i < 6; ++i) suffix.append(QLatin1Char(kChars[pick(generator)]));
    return suffix;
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
    QByteArray temporary;
    UniqueFd fd;
    for (int attempt = 0; !fd.valid(); ++attempt) {
        temporary = encoded(QLatin1Char('.') + name + QLatin1Char('.') + randomSuffix());
        // O_EXCL|O_NOFOLLOW: never an existing file, never through a link.
        fd.reset(::openat(fd_.get(), temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && (errno != EEXIST || attempt == 100)) failCreating(pathOf(name), errno);
    }
    // The umask may have taken bits away, never added them; the mode is set whatever it says.
    ::fchmod(fd.get(), 0600);
    if (::geteuid() == 0 && owner() != 0 && owner() != uid_t(-1)) {
        if (::fchown(fd.get(), owner(), gid_t(-1)) != 0) {
            // Best effort: root can read it in any case.
        }
    }
    bool committed = false;
    try {
        if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            const int error = errno;
            failWriting(pathOf(name), error);
        }
        if (const int error = fd.close(); error != 0) failWriting(pathOf(name), error);
        committed = moveNoReplace(QFile::decodeName(temporary), *this, name);
    } catch (...) {
        ::unlinkat(fd_.get(), temporary.constData(), 0);
        throw;
    }
    if (!committed) ::unlinkat(fd_.get(), temporary.constData(), 0);
    return committed;
}

bool OpenFolder::moveNoReplace(const QString& name, const OpenFolder& to, const QString& toName) const {
    const QByteArray source = encoded(name);
    const QByteArray target = encoded(toName);
    if (::renameat2(fd_.get(), source.constData(), to.fd_.get(), target.constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        // A file system without the flag: a hard link (of a link itself) fails the same way when the
        // name is taken.
        if (const int error = errno; error != EINVAL && error != ENOSYS)
            failWriting(to.pathOf(toName), error);
        if (::linkat(fd_.get(), source.constData(), to.fd_.get(), target.constData(), 0) != 0) {
            if (errno == EEXIST) return false;
            failWriting(to.pathOf(toName), errno);
        }
        ::unlinkat(fd_.get(), source.constData(), 0);
    }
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
    if (made && ::geteuid() == 0 && owner() != 0 && owner() != uid_t(-1)) {
        if (::fchown(child.get(), owner(), gid_t(-1)) != 0) {
            // Best effort, as for a file.
        }
    }
    return OpenFolder(std::move(child), pathOf(name));
}

}  // namespace tervalo
