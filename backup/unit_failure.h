#pragma once

#include <optional>

#include <QString>

#include "platform/run_system.h"

namespace tervalo {

// The title of the ticket that a backup unit ended by systemd files.
inline const QString kTituloInterrompido = QStringLiteral("BACKUP INTERROMPIDO");

// How systemd says a unit ended, as it passes it to the unit's OnFailure= unit (systemd.exec(5)).
struct UnitEnding {
    QString result;      // MONITOR_SERVICE_RESULT: timeout, signal, core-dump, exit-code, oom-kill, ...
    QString exitCode;    // MONITOR_EXIT_CODE: exited, killed, dumped
    QString exitStatus;  // MONITOR_EXIT_STATUS: the exit status, or the signal's name (KILL)
};

// How the run ended, in the program's words: "excedeu o tempo limite", "foi encerrado pelo sinal
// SIGKILL", "terminou com o status 1", "foi encerrado por falta de memória", or systemd's own word
// when it is another, without anything but letters, digits and - _ . (at most 64 of them).
QString unitEndingText(const UnitEnding& ending);

// Why unit is not a systemd unit's name as an ExecStart= line hands it over (empty, over 255
// characters, a control character or "/", no type after the last dot), or nothing.
std::optional<QString> unitNameProblem(const QString& unit);

// Tervalo --report-unit-failure UNIT: under the program folder's run lock, puts gerando_backup back
// to "N" when the killed run left it "S" (a run that holds the lock keeps it as it is), then files
// the ticket "BACKUP INTERROMPIDO" through the outbox, saying what came of each on standard output.
// Returns the exit status: 0 when the ticket was filed or kept in the outbox, else 1 (2 for a bad
// unit name) with one line on standard error.
int reportUnitFailure(const QString& programFolder, const QString& unit, const UnitEnding& ending,
                      RunSystem& system);

}  // namespace tervalo
