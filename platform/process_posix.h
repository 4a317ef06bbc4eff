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

// Starts command[0], looked up on the search path, with the whole list as its argument vector and
// no command interpreter, and, when Wait, waits for its end (the child then dies with this
// process). Standard input reads /dev/null, standard output and error are shared, no other
// descriptor is passed on, signals start at their defaults and unblocked. Without Wait the program
// is handed over: it outlives this process and is collected in the background when it ends.
// Never throws.
SpawnResult WinExecAndWait(const QStringList& command, bool Wait);

}  // namespace tervalo
