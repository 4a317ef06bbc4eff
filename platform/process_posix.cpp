#include "platform/process_posix.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "platform/failure.h"
#include "platform/file_io.h"

extern char** environ;

namespace tervalo {

namespace {

SpawnResult notStarted(const QString& error) {
    SpawnResult result;
    result.error = error;
    return result;
}

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// Waits for the end of pid; false when the status could not be had (someone else collected it).
bool waitForEnd(pid_t pid, int* status) {
    for (;;) {
        if (::waitpid(pid, status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

// A thread per unwaited child is the simplest way to never leave a zombie without touching the
// process-wide SIGCHLD disposition, which Qt's own process handling relies on.
void collectInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            waitForEnd(pid, &status);
        }).detach();
    } catch (...) {
        // No thread to be had: the child stays a zombie until this process ends, nothing worse.
    }
}

SpawnResult spawn(const QStringList& arguments, const QString& outputFile, bool wait) {
    if (arguments.isEmpty() || arguments.first().isEmpty()) return notStarted(systemErrorText(ENOENT));

    // A NUL would silently cut an argument short and change what the program is asked to do.
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) {
        if (argument.contains(QChar(u'\0'))) return notStarted(systemErrorText(EINVAL));
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Opened here rather than in the child so that a missing folder is reported as such.
    UniqueFd output;
    if (!outputFile.isEmpty()) {
        if (outputFile.contains(QChar(u'\0')))
            return notStarted(outputFile + QStringLiteral(": ") + systemErrorText(EINVAL));
        output.reset(
            ::open(QFile::encodeName(outputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!output.valid()) return notStarted(outputFile + QStringLiteral(": ") + systemErrorText(errno));
    }

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return notStarted(systemErrorText(ENOMEM));

    // Standard output first: should the dump file have landed on descriptor 0, the open of
    // /dev/null onto 0 that follows must not take it away before it is copied to 1.
    // dup2 onto 1 clears close-on-exec for the child, also when the file already is descriptor 1.
    int rc = 0;
    if (output.get() >= 0) rc = posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Descriptors that some library opened without close-on-exec must not leak into the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    // Ignored signals (SIGPIPE, say) would stay ignored across exec; a blocked mask likewise.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) return notStarted(systemErrorText(rc));

    // glibc reports a failed exec (not found, not executable) through the return value, after the
    // child has already gone: an error here means there is no process.
    pid_t pid = 0;
    rc = posix_spawnp(&pid, argv.front(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return notStarted(systemErrorText(rc));

    SpawnResult result;
    result.started = true;
    result.processId = pid;
    if (!wait) {
        collectInBackground(pid);
        return result;
    }
    int status = 0;
    if (waitForEnd(pid, &status)) {
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

SpawnResult WinExecAndWait(const QStringList& command, bool Wait, const QString& outputFile) {
    try {
        return spawn(command, outputFile, Wait);
    } catch (const std::exception& e) {
        return notStarted(messageOf(e));
    } catch (...) {
        return notStarted(systemErrorText(ENOMEM));
    }
}

}  // namespace tervalo
