/*
 * Runs the command through spawnProcess, ignoring the show mode, copying the outcome out when
 * asked, and reporting whether it started.
 */
#include "backup/win_exec.h"

namespace tervalo {

bool WinExecAndWait(const QStringList& command, std::uint16_t Visibility, bool Wait, SpawnResult* result,
                    const QString& outputFile) {
    static_cast<void>(Visibility);
    const SpawnResult outcome = spawnProcess(command, outputFile, Wait);
    if (result != nullptr) *result = outcome;
    return outcome.started;
}

}  // namespace tervalo
