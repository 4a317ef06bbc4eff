#include "restore/drill_ticket.h"

#include <exception>

#include <QFileInfo>
#include <QStringList>

#include "backup/run_ticket.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "restore/restore_output.h"

namespace tervalo {

QString failedDrillDescription(const QString& programFolder, const DrillOutcome& outcome) {
    return QStringLiteral("Ensaio de restauração do backup %1 (pasta %2) falhou em %3:\n%4")
        .arg(QFileInfo(outcome.archive).fileName(), programFolder,
             outcome.moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), outcome.reason);
}

void ticketFailedDrill(const QString& programFolder, const DrillOutcome& outcome) {
    if (outcome.passed) return;
    Configuration configuration;
    try {
        QStringList serverFileLines;
        Connection erp;
        loadConfiguration(programFolder, configuration, serverFileLines, erp);
    } catch (const std::exception& e) {
        complain(QStringLiteral("Chamado \"%1\" não foi gravado: %2").arg(kTituloEnsaio, messageOf(e)));
        return;
    }
    const TicketDelivery delivery =
        fileOrKeep(configuration,
                   runTicket(configuration, kTituloEnsaio, failedDrillDescription(programFolder, outcome)),
                   [](const QString& line) { complain(line); });
    const QString line = deliveryLine(kTituloEnsaio, delivery);
    if (delivery.result == TicketDelivery::Result::Lost)
        complain(line);
    else
        say(line);
}

}  // namespace tervalo
