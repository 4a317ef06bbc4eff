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

// How a child that was started and collected ended, to close a sentence: "com o código N" or
// "com o sinal N".
QString howItEnded(const SpawnResult& result);

// tervalo-restore's SQL client says of its mysql that it "foi terminado pelo sinal N"; everywhere
// else a child "terminou com o sinal N".
enum class SignalWording { EndedWith, KilledBy };

// Why a child did not succeed, as one sentence without a full stop: "Não foi possível iniciar o
// <program>: <error>", "O <program> terminou com o sinal N" (or "foi terminado pelo sinal N"),
// "O <program> terminou com o código N"; empty when it exited with status 0.
QString describeEnd(const QString& program, const SpawnResult& result,
                    SignalWording wording = SignalWording::EndedWith);

// Starts command[0], looked up on the search path, with the whole list as its argument vector and
// no command interpreter, and, when Wait, waits for its end (the child then dies with this
// process). Standard input reads /dev/null, standard output and error are shared, no other
// descriptor is passed on, signals start at their defaults and unblocked. Without Wait the program
// is handed over: it outlives this process and is collected in the background when it ends.
// Never throws.
SpawnResult WinExecAndWait(const QStringList& command, bool Wait);

}  // namespace tervalo
