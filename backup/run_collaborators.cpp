#include "backup/run_collaborators.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "backup/dump_command.h"
#include "backup/win_exec.h"
#include "platform/mysql_connection.h"

namespace tervalo {

namespace {
// The uploader is started minimised where a window system knows the notion.
constexpr std::uint16_t kShowMinimized = 2;
}  // namespace

void QueryRunner::execute(const QString& sql) {
    qaux_.close();
    qaux_.setSql(sql);
    qaux_.execSql();
}

SpawnResult MysqldumpRunner::runDump(const QString& programFolder) {
    return tervalo::runDump(erp_.settings(), programFolder).process;
}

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

QString PosixRunSystem::currentDirectory() {
    return QDir::currentPath();
}

void PosixRunSystem::startUploader(const QString& path) {
    WinExecAndWait(QStringList{path}, kShowMinimized, false);
}

}  // namespace tervalo
