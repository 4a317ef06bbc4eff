#include "platform/child_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <exception>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QFile>

#include "platform/failure.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace tervalo {

namespace {

// Descriptors the child's sources are moved to before they are put in place, so that none of
// them can be overwritten by another while the standard ones are set up.
constexpr int kFirstHighDescriptor = 10;

// A pipe holds at least this much without a reader (POSIX PIPE_BUF): the option text is written
// whole before the child exists, so it must fit.
constexpr std::size_t kOptionFileLimit = PIPE_BUF;

// The program's path as execve wants it: a name without "/" is looked up on PATH (glibc's
// default when PATH is missing), the first executable regular file winning. errno on failure.
QByteArray resolveProgram(const QByteArray& name, int* error) {
    if (name.contains('/')) return name;
    QByteArray path = qgetenv("PATH");
    if (!qEnvironmentVariableIsSet("PATH")) path = "/bin:/usr/bin";
    *error = ENOENT;
    for (const QByteArray& folder : path.split(':')) {
        const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + name;
        struct stat status {};
        if (::stat(candidate.constData(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::access(candidate.constData(), X_OK) == 0) return candidate;
        *error = EACCES;
    }
    return {};
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// The child's side, between fork and exec: async-signal-safe calls only. Never returns.
[[noreturn]] void becomeChild(pid_t parent, bool outlivesParent, bool ownGroup, int in, int out, int option,
                              int report, const char* path, char* const* argv, int descriptorLimit) {
    auto fail = [report](int error) {
        const ssize_t ignored = ::write(report, &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    };
    // Dies with this process; a parent that died before the request is caught by the check.
    if (!outlivesParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(127);
    }
    if (ownGroup && ::setpgid(0, 0) != 0) fail(errno);

    const int high[] = {in, out, option, report};
    int moved[4];
    for (int i = 0; i < 4; ++i) {
        moved[i] = -1;
        if (high[i] >= 0 && (moved[i] = ::fcntl(high[i], F_DUPFD_CLOEXEC, kFirstHighDescriptor)) < 0)
            fail(errno);
    }
    report = moved[3];
    // dup2 clears close-on-exec on the copy.
    if (::dup2(moved[0], STDIN_FILENO) < 0) fail(errno);
    if (moved[1] >= 0 && ::dup2(moved[1], STDOUT_FILENO) < 0) fail(errno);
    if (moved[2] >= 0 && ::dup2(moved[2], kOptionFileDescriptor) < 0) fail(errno);
    const int firstPrivate = moved[2] >= 0 ? kOptionFileDescriptor + 1 : kOptionFileDescriptor;
    if (::close_range(unsigned(firstPrivate), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = firstPrivate; fd < descriptorLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    // Ignored signals would stay ignored across exec (SIGPIPE above all); handlers go anyway.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execve(path, argv, environ);
    fail(errno);
    ::_exit(127);
}

// The argument vector execve wants, pointing into `storage`; an error text, or empty.
QString argumentVector(const QStringList& arguments, std::vector<QByteArray>& storage,
                       std::vector<char*>& argv) {
    if (arguments.isEmpty() || arguments.first().isEmpty()) return systemErrorText(ENOENT);
    // A NUL would silently cut an argument short and change what the program is asked to do.
    for (const QString& argument : arguments) {
        if (argument.contains(QChar(u'\0'))) return systemErrorText(EINVAL);
        storage.push_back(argument.toLocal8Bit());
    }
    for (QByteArray& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return {};
}

// The descriptors the child gets as its standard input, standard output and option file.
struct ChildEnds {
    UniqueFd in;
    UniqueFd out;
    UniqueFd option;
};

// The child's standard input: /dev/null, or a pipe whose write end goes to `parentEnd`. An error
// text, or empty.
QString openChildInput(const ChildOptions& options, UniqueFd& childIn, UniqueFd& parentEnd) {
    if (options.input == ChildOptions::Input::Pipe) {
        if (!makePipe(childIn, parentEnd)) return systemErrorText(errno);
        return {};
    }
    childIn.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!childIn.valid()) return QStringLiteral("/dev/null: ") + systemErrorText(errno);
    return {};
}

// The child's standard output: left unset when inherited, a new file, or a pipe whose read end
// goes to `parentEnd`. An error text, or empty.
QString openChildOutput(const ChildOptions& options, UniqueFd& childOut, UniqueFd& parentEnd) {
    if (options.output == ChildOptions::Output::Pipe) {
        if (!makePipe(parentEnd, childOut)) return systemErrorText(errno);
    } else if (options.output == ChildOptions::Output::File) {
        // A file left there, or a link planted in its place, is never written through.
        const QString& file = options.outputFile;
        if (file.isEmpty() || file.contains(QChar(u'\0')))
            return file + QStringLiteral(": ") + systemErrorText(EINVAL);
        childOut.reset(::open(QFile::encodeName(file).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!childOut.valid()) return file + QStringLiteral(": ") + systemErrorText(errno);
    }
    return {};
}

// A pipe already holding the option text, when there is one. An error text, or empty.
QString openOptionFile(const ChildOptions& options, UniqueFd& childOption) {
    if (!options.optionFile) return {};
    if (std::size_t(options.optionFile->size()) > kOptionFileLimit) return systemErrorText(E2BIG);
    UniqueFd writeEnd;
    if (!makePipe(childOption, writeEnd)) return systemErrorText(errno);
    if (!writeAll(writeEnd.get(), *options.optionFile)) return systemErrorText(errno);
    return {};
}

// Forks the child, which sets itself up and execs `path`; the child's pid, or -1 with the
// reason in `forkError`.
pid_t forkChild(const ChildOptions& options, const ChildEnds& ends, int report, const char* path,
                char* const* argv, int* forkError) {
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    const pid_t parent = ::getpid();

    // Every signal stays blocked across fork, so no handler of this process runs in the child
    // before it has put the defaults back.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeChild(parent, options.outlivesParent, options.ownProcessGroup, ends.in.get(), ends.out.get(),
                    ends.option.get(), report, path, argv, int(limit));
    }
    *forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (!outlivesParent_) stop(std::chrono::milliseconds(0));
}

bool ChildProcess::start(const QStringList& arguments, const ChildOptions& options) {
    auto refuse = [this](const QString& error) {
        result_ = SpawnResult{};
        result_.error = error;
        return false;
    };
    if (result_.started || !result_.error.isEmpty()) return refuse(systemErrorText(EBUSY));
    try {
        std::vector<QByteArray> storage;
        std::vector<char*> argv;
        QString error = argumentVector(arguments, storage, argv);
        if (!error.isEmpty()) return refuse(error);
        int lookup = 0;
        const QByteArray path = resolveProgram(storage.front(), &lookup);
        if (path.isEmpty()) return refuse(systemErrorText(lookup));

        ChildEnds ends;
        error = openChildInput(options, ends.in, input_);
        if (error.isEmpty()) error = openChildOutput(options, ends.out, output_);
        if (error.isEmpty()) error = openOptionFile(options, ends.option);
        if (!error.isEmpty()) return refuse(error);
        UniqueFd reportRead, reportWrite;
        if (!makePipe(reportRead, reportWrite)) return refuse(systemErrorText(errno));

        int forkError = 0;
        const pid_t pid =
            forkChild(options, ends, reportWrite.get(), path.constData(), argv.data(), &forkError);
        if (pid < 0) return refuse(systemErrorText(forkError));

        pid_ = pid;
        outlivesParent_ = options.outlivesParent;
        ownProcessGroup_ = options.ownProcessGroup;
        result_.started = true;
        result_.processId = pid;
        reportWrite.reset();
        // The report pipe closes at exec; anything read from it is why exec did not happen.
        int execError = 0;
        if (readFull(reportRead.get(), &execError, sizeof execError) == ssize_t(sizeof execError)) {
            wait();
            input_.reset();
            output_.reset();
            return refuse(systemErrorText(execError));
        }
        return true;
    } catch (const std::exception& e) {
        return refuse(messageOf(e));
    }
}

bool ChildProcess::writeInput(const char* data, std::size_t size) {
    if (!input_.valid()) {
        errno = EPIPE;
        return false;
    }
    // SIGPIPE is sent to the writing thread: blocked here, and taken back if this write raised it.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const bool ok = writeAll(input_.get(), data, size);
    const int error = errno;
    if (!ok && error == EPIPE && !alreadyPending) {
        const timespec immediately{};
        while (sigtimedwait(&pipeSignal, nullptr, &immediately) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return ok;
}

bool ChildProcess::readOutput(QByteArray& bytes) {
    if (!output_.valid()) return false;
    return readAll(output_.get(), bytes);
}

void ChildProcess::collected(int status) {
    ended_ = true;
    if (WIFEXITED(status)) result_.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.termSignal = WTERMSIG(status);
}

bool ChildProcess::poll() {
    if (!running()) return result_.started;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) collected(status);
    if (done < 0 && errno == ECHILD) ended_ = true;
    return ended_;
}

const SpawnResult& ChildProcess::wait() {
    while (running()) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, 0);
        if (done == pid_) collected(status);
        if (done < 0 && errno != EINTR) ended_ = true;  // collected by someone else
    }
    return result_;
}

const SpawnResult& ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!result_.started || ended_) return result_;
    if (grace.count() <= 0 || !signal(SIGTERM)) {
        signal(SIGKILL);
        return wait();
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!poll()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            signal(SIGKILL);
            return wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return result_;
}

bool ChildProcess::signal(int sig) {
    if (!running()) return false;
    // start() returned after the exec, so the child has made its group by now.
    if (ownProcessGroup_ && ::kill(-pid_, sig) == 0) return true;
    return ::kill(pid_, sig) == 0;
}

void ChildProcess::detach() {
    if (!running()) return;
    const pid_t pid = pid_;
    ended_ = true;
    // A thread per detached child is the simplest way to never leave a zombie without touching
    // the process-wide SIGCHLD disposition, which Qt's own process handling relies on.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to be had: the child stays a zombie until this process ends, nothing worse.
    }
}

}  // namespace tervalo
