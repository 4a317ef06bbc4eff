/*
 * Wraps POSIX descriptors. UniqueFd owns one and closes it on reset or close. readFull, readAt and
 * writeAll repeat short transfers and EINTR, so callers see a whole block or an error in errno.
 * readAll drains a descriptor through readFull, and the opens use O_CLOEXEC so an exec does not
 * inherit them.
 */
#include "platform/file_io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace tervalo {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() {
    // An empty object closes as success; otherwise the descriptor is forgotten even when close
    // fails, and errno is returned rather than -1.
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

namespace {

// Calls readSome(at, wanted) until size bytes or the end of the file, retrying after EINTR.
template <class ReadSome>
ssize_t readUntilFull(void* buffer, std::size_t size, ReadSome readSome) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = readSome(static_cast<char*>(buffer) + done, size - done, done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // Zero is the end of the file: the returned count is then short of size.
        if (n == 0) break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

}  // namespace

ssize_t readFull(int fd, void* buffer, std::size_t size) {
    return readUntilFull(buffer, size,
                         [fd](char* at, std::size_t wanted, std::size_t) { return ::read(fd, at, wanted); });
}

ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return readUntilFull(buffer, size, [fd, offset](char* at, std::size_t wanted, std::size_t done) {
        return ::pread(fd, at, wanted, off_t(offset + done));
    });
}

bool fileSize(int fd, std::uint64_t& size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    size = std::uint64_t(status.st_size);
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets errno to EIO, so the caller still finds errno set.
            if (n == 0) errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool readAll(int fd, QByteArray& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = readFull(fd, buffer, sizeof buffer);
        if (n < 0) return false;
        bytes.append(buffer, n);
        // readFull fills the whole buffer unless the file ends, so a short count means the end was
        // reached.
        if (std::size_t(n) < sizeof buffer) return true;
    }
}

UniqueFd openForReading(const QString& path) {
    // The encoded path would end at the NUL and name another file, so such a path is refused with
    // EINVAL.
    if (path.contains(QChar(u'\0'))) {
        errno = EINVAL;
        return UniqueFd();
    }
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
}

void syncFolderOf(const QString& path) {
    const UniqueFd folder(::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened is skipped without an error.
    if (folder.valid()) ::fsync(folder.get());
}

}  // namespace tervalo
