#include "platform/run_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/private_files.h"
#include "platform/process_posix.h"
#include "platform/stop_signals.h"

namespace tervalo {

QDate PosixRunSystem::today() {
    return QDate::currentDate();
}

QDateTime PosixRunSystem::now() {
    return QDateTime::currentDateTime();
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

std::int64_t PosixRunSystem::monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// flock on the folders' own descriptors: released when they close, whichever way the process ends.
class FlockedFolders : public FolderLock {
public:
    explicit FlockedFolders(std::vector<UniqueFd> fds) : fds_(std::move(fds)) {}

private:
    std::vector<UniqueFd> fds_;
};

// "Não foi possível travar a pasta <folder>: <the system's description of error>".
[[noreturn]] void failLocking(const QString& folder, int error) {
    throw Failure(QStringLiteral("Não foi possível travar a pasta ") + folder + QStringLiteral(": ") +
                  systemErrorText(error));
}

UniqueFd openFolder(const QString& folder) {
    return UniqueFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the exclusive lock was taken; false when another process holds it. Throws Failure for
// any other error.
bool tryLock(const UniqueFd& fd, const QString& folder) {
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    failLocking(folder, errno);
}

}  // namespace

std::unique_ptr<FolderLock> PosixRunSystem::lockFolder(const QString& folder) {
    // flock needs a descriptor opened for reading. A program folder that this user may enter but
    // not read (mode 0311) is locked through its backup/ folder, which the run makes 0700 for its
    // owner; a folder that can be read locks backup/ too when it is there, so that runs of users
    // with different rights on the folder exclude each other all the same.
    std::vector<UniqueFd> held;
    UniqueFd top = openFolder(folder);
    const int topError = errno;
    if (top.valid()) {
        if (!tryLock(top, folder)) return nullptr;
        held.push_back(std::move(top));
    }
    const QString backupFolder = QDir(folder).filePath(QStringLiteral("backup"));
    if (held.empty()) {
        if (topError != EACCES) failLocking(folder, topError);
        try {
            makePrivateFolder(backupFolder);
        } catch (const Failure&) {
            failLocking(folder, topError);
        }
    }
    UniqueFd backup = openFolder(backupFolder);
    if (backup.valid()) {
        if (!tryLock(backup, backupFolder)) return nullptr;
        held.push_back(std::move(backup));
    } else if (held.empty()) {
        failLocking(folder, errno);
    }
    return std::make_unique<FlockedFolders>(std::move(held));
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
