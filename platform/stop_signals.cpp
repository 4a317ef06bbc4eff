#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tervalo {

namespace {

std::atomic<int> caught{0};
int wakeRead = -1;
int wakeWrite = -1;

void onStopSignal(int sig) {
    const int saved = errno;
    int expected = 0;
    caught.compare_exchange_strong(expected, sig);
    if (wakeWrite >= 0) {
        const char byte = 1;
        const ssize_t ignored = ::write(wakeWrite, &byte, 1);
        static_cast<void>(ignored);
    }
    errno = saved;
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
