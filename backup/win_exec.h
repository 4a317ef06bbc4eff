#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/process_posix.h"

namespace tervalo {

// Starts command (program first, found on the search path, no command interpreter) as a new
// process and, when Wait, waits for its end; returns whether the process was created. Never throws.
// Visibility is the show mode of a Windows process's first window: there are no console windows
// here, so it is accepted and has no effect. result, when given, receives how the process went
// (exit status, ending signal, or why it did not start); outputFile, when not empty, receives the
// process's standard output (created or truncated).
bool WinExecAndWait(const QStringList& command, std::uint16_t Visibility, bool Wait,
                    SpawnResult* result = nullptr, const QString& outputFile = QString());

}  // namespace tervalo
