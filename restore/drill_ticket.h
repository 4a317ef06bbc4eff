#pragma once

#include <QString>

#include "restore/restore.h"

namespace tervalo {

// The title of the ticket that a failed drill files.
inline const QString kTituloEnsaio = QStringLiteral("ENSAIO DE RESTAURAÇÃO FALHOU");

// The ticket's description: the archive, the program folder and the drill's reason.
QString failedDrillDescription(const QString& programFolder, const DrillOutcome& outcome);

// Files the ticket of a failed drill with programFolder's ticket settings, company and code, through
// its outbox (kept there when the service is out of reach). What came of it is one line; nothing
// here changes the drill's exit status. Does nothing for a drill that passed.
void ticketFailedDrill(const QString& programFolder, const DrillOutcome& outcome);

}  // namespace tervalo
