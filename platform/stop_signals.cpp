#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>

namespace tervalo {

namespace {

std::atomic<int> caught{0};
int wakeRead = -1;
int wakeWrite = -1;
// The watchdog's own pipe: the event loop's reads of the wake pipe must not take its byte.
std::atomic<int> watchdogWrite{-1};

void wake(int fd) {
    if (fd >= 0) {
        const char byte = 1;
        const ssize_t ignored = ::write(fd, &byte, 1);
        static_cast<void>(ignored);
    }
}

void onStopSignal(int sig) {
    const int saved = errno;
    int expected = 0;
    caught.compare_exchange_strong(expected, sig);
    wake(wakeWrite);
    wake(watchdogWrite.load());
    errno = saved;
}

// Waits for the first stop signal, gives the program `grace` to end on its own, then ends it.
void watchdog(int readFd, std::chrono::milliseconds grace, QString line) {
    char byte;
    while (::read(readFd, &byte, 1) < 0 && errno == EINTR) {
    }
    timespec left{static_cast<time_t>(grace.count() / 1000),
                  static_cast<long>(grace.count() % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    const int sig = caught.load();
    const QByteArray text = line.arg(sig).toUtf8() + '\n';
    const ssize_t ignored = ::write(STDOUT_FILENO, text.constData(), std::size_t(text.size()));
    static_cast<void>(ignored);
    ::_exit(128 + sig);
}

}  // namespace

void watchStopSignals() {
    if (wakeRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program looks at the flag where it can stop cleanly.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void endAfterStop(std::chrono::milliseconds grace, const QString& line) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The watchdog thread never takes a stop signal itself: system calls of the main thread that a
    // signal interrupts behave as before.
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    bool started = true;
    try {
        std::thread(watchdog, fds[0], grace, line).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the stop then takes as long as the steps take to notice it.
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    watchdogWrite.store(fds[1]);
    // A signal caught before the watchdog was listening.
    if (caught.load() != 0) wake(fds[1]);
}

int stopSignal() {
    return caught.load();
}

void throwIfStopped() {
    if (const int sig = caught.load()) throw Interrupted{sig};
}

int stopSignalDescriptor() {
    return wakeRead;
}

}  // namespace tervalo
