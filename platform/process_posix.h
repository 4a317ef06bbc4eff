#pragma once

#include <QString>
#include <QStringList>

namespace tervalo {

// How an attempt to run a program went.
struct SpawnResult {
    bool started = false;  // the process was created
    int exitStatus = -1;   // its exit status, when it was waited for and ended by exiting
    int termSignal = 0;    // the signal that ended it, when it was waited for and one did
    QString error;         // why it was not started, in the system's error wording
    qint64 processId = 0;  // its process id, when started
};

// Starts command[0], looked up on the search path like a shell would, with the whole list as its
// argument vector and no command interpreter, and, when Wait, waits for its end. Standard input
// reads /dev/null; standard output goes to outputFile (created or truncated, permissions from the
// umask) or, when that is empty, is shared with this process; standard error is shared; no other
// descriptor is passed on; signals start at their defaults and unblocked. Without Wait, a
// background thread collects the process when it ends, so no zombie stays. Never throws.
SpawnResult WinExecAndWait(const QStringList& command, bool Wait, const QString& outputFile = QString());

}  // namespace tervalo
