#include "platform/process_posix.h"

#include <cerrno>

#include "platform/child_process.h"
#include "platform/failure.h"

namespace tervalo {

SpawnResult WinExecAndWait(const QStringList& command, bool Wait) {
    try {
        ChildOptions options;
        options.outlivesParent = !Wait;
        ChildProcess child;
        if (!child.start(command, options)) return child.result();
        if (Wait) return child.wait();
        const SpawnResult started = child.result();
        child.detach();
        return started;
    } catch (...) {
        SpawnResult result;
        result.error = systemErrorText(ENOMEM);
        return result;
    }
}

}  // namespace tervalo
