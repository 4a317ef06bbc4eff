#include "platform/run_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/process_posix.h"
#include "platform/stop_signals.h"

namespace tervalo {

QDate PosixRunSystem::today() {
    return QDate::currentDate();
}

void PosixRunSystem::sleepMs(int milliseconds) {
    // In short slices, so that a stop signal is answered within a tenth of a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        throwIfStopped();
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void PosixRunSystem::checkStop() {
    throwIfStopped();
}

namespace {

// flock on the folder's own descriptor: released when it closes, whichever way the process ends.
class FlockedFolder : public FolderLock {
public:
    explicit FlockedFolder(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

}  // namespace

std::unique_ptr<FolderLock> PosixRunSystem::lockFolder(const QString& folder) {
    UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened is locked by nobody; the run meets the problem on its own terms.
    if (!fd.valid()) return std::make_unique<FolderLock>();
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) return nullptr;
    return std::make_unique<FlockedFolder>(std::move(fd));
}

int PosixRunSystem::openShared(const QString& path) {
    // Plain POSIX opens do not lock: other processes stay free to read and write the file.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
}

void PosixRunSystem::closeHandle(int handle) {
    ::close(handle);
}

qint64 PosixRunSystem::fileSize(const QString& path) {
    const UniqueFd fd = openForReading(path);
    std::uint64_t size = 0;
    if (!fd.valid() || !tervalo::fileSize(fd.get(), size)) failOpen(path, errno);
    return qint64(size);
}

QString PosixRunSystem::currentDirectory() {
    return QDir::currentPath();
}

QString PosixRunSystem::uploaderProblem(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return systemErrorText(errno);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("o arquivo pode ser alterado por outros usuários");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("o arquivo pertence a outro usuário (%1)").arg(st.st_uid);
    return {};
}

void PosixRunSystem::startUploader(const QString& path) {
    WinExecAndWait(QStringList{path}, false);
}

}  // namespace tervalo
