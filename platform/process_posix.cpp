/*
 * Runs a program as a child through ChildProcess, and turns a SpawnResult into the Portuguese
 * sentences the tools print about how a child ended.
 */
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

QString howItEnded(const SpawnResult& result) {
    if (result.termSignal != 0) return QStringLiteral("com o sinal %1").arg(result.termSignal);
    return QStringLiteral("com o código %1").arg(result.exitStatus);
}

QString describeEnd(const QString& program, const SpawnResult& result, SignalWording wording) {
    if (!result.started)
        return QStringLiteral("Não foi possível iniciar o %1: %2").arg(program, result.error);
    if (result.termSignal == 0 && result.exitStatus == 0) return QString();
    // A signal is checked before the exit status, here and in howItEnded, so a killed child is
    // never reported by its exitStatus.
    if (result.termSignal != 0 && wording == SignalWording::KilledBy)
        return QStringLiteral("O %1 foi terminado pelo sinal %2")
            .arg(program, QString::number(result.termSignal));
    return QStringLiteral("O %1 terminou %2").arg(program, howItEnded(result));
}

}  // namespace tervalo
