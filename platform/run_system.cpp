#include "platform/run_system.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/process_posix.h"

namespace tervalo {

QDate PosixRunSystem::today() {
    return QDate::currentDate();
}

void PosixRunSystem::sleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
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
    if (!fd.valid()) failOpen(path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) failOpen(path, errno);
    return st.st_size;
}

QString PosixRunSystem::currentDirectory() {
    return QDir::currentPath();
}

void PosixRunSystem::startUploader(const QString& path) {
    WinExecAndWait(QStringList{path}, false);
}

}  // namespace tervalo
