#pragma once

#include <QString>

#include "restore/restore.h"

namespace tervalo {

// The title of the ticket that a failed drill files.
inline const QString kTituloEnsaio = QStringLiteral("ENSAIO DE RESTAURAÇÃO FALHOU");

// The ticket's description: the archive, the program folder and the drill's reason.
QString failedDrillDescription(const QString& programFolder, const DrillOutcome& outcome);

// What a drill that ran leaves behind, with programFolder's settings: the drill kept in backup/'s
// state file (for --status), the drill's metrics with [MONITOR] METRICAS, and for a drill that
// failed its ticket, filed through the outbox with the folder's ticket settings, company and code
// (kept there when the service is out of reach). Each is at most one line when it goes wrong;
// nothing here changes the drill's exit status.
void reportDrill(const QString& programFolder, const DrillOutcome& outcome);

}  // namespace tervalo
