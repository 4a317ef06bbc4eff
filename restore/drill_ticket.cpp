/*
 * Records what a drill that ran leaves behind. reportDrill first loads the program folder's
 * configuration; if that fails, nothing else happens. recordDrillOutcome then writes the drill
 * into backup/'s state file and writes the restore metrics. For a failed drill, fileDrillTicket
 * then files a ticket through the outbox. Each step of recordDrillOutcome catches its own
 * exceptions and turns them into one complaint, so a state file that cannot be written still
 * leaves the metrics and the ticket to run.
 */
#include "restore/drill_ticket.h"

#include <cmath>
#include <cstdint>
#include <exception>

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include "backup/folder_metrics.h"
#include "backup/folder_state.h"
#include "backup/run_ticket.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "restore/restore_output.h"

namespace tervalo {

QString failedDrillDescription(const QString& programFolder, const DrillOutcome& outcome) {
    // The archive is named by its file name alone and the moment as dd/MM/yyyy HH:mm:ss; the
    // reason goes after a newline and may span several lines.
    return QStringLiteral("Ensaio de restauração do backup %1 (pasta %2) falhou em %3:\n%4")
        .arg(QFileInfo(outcome.archive).fileName(), programFolder,
             outcome.moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), outcome.reason);
}

namespace {

// The ticket of a failed drill, through the outbox; what came of it is one line.
void fileDrillTicket(const Configuration& configuration, const QString& programFolder,
                     const DrillOutcome& outcome) {
    // Lines that fileOrKeep reports along the way go out as complaints; its result then decides
    // how the summary line is shown.
    const TicketDelivery delivery =
        fileOrKeep(configuration,
                   runTicket(configuration, kTituloEnsaio, failedDrillDescription(programFolder, outcome)),
                   [](const QString& line) { complain(line); });
    const QString line = deliveryLine(kTituloEnsaio, delivery);
    // Only a lost ticket is a complaint; a ticket filed or kept in the outbox is reported with
    // say.
    if (delivery.result == TicketDelivery::Result::Lost)
        complain(line);
    else
        say(line);
}

// The drill kept in backup/'s state file for --status, then the drill's metrics with METRICAS.
void recordDrillOutcome(const Configuration& configuration, const DrillOutcome& outcome) {
    const QString backupFolder = configuration._diretorio + QStringLiteral("backup");
    // Only the reason's first non-empty line is kept: "\nSem conexão\ndetalhes" gives "Sem
    // conexão".
    const QString reason = outcome.reason.section(u'\n', 0, 0, QString::SectionSkipEmpty);
    try {
        // A drill without a restore time records 0 ms; 41.2346 s rounds to 41235 ms.
        recordDrill(
            backupFolder,
            DrillRecord{.moment = QDateTime::currentDateTimeUtc(),
                        .passed = outcome.passed,
                        .archiveName = QFileInfo(outcome.archive).fileName(),
                        .restoreMs = std::uint64_t(std::llround(outcome.restoreSeconds.value_or(0) * 1000)),
                        .reason = outcome.passed ? QString() : reason});
    } catch (const std::exception& e) {
        complain(QStringLiteral("Estado da pasta não gravado: ") + messageOf(e));
    }
    try {
        // The gauges are read back from the state file after the record, so they include this
        // drill when it was written; a non-empty line from writeMetrics is reported as a
        // complaint.
        const QString line =
            writeMetrics(configuration, MetricsProgram::Restore, drillGauges(readFolderState(backupFolder)));
        if (!line.isEmpty()) complain(line);
    } catch (const std::exception& e) {
        complain(QStringLiteral("Métricas não gravadas: ") + messageOf(e));
    }
}

}  // namespace

void reportDrill(const QString& programFolder, const DrillOutcome& outcome) {
    // serverFileLines and erp exist only because loadConfiguration fills them; only configuration
    // is used afterwards.
    Configuration configuration;
    try {
        QStringList serverFileLines;
        Connection erp;
        loadConfiguration(programFolder, configuration, serverFileLines, erp);
    } catch (const std::exception& e) {
        // A passed drill whose configuration cannot be loaded ends silently; a failed one says
        // that its ticket was not filed.
        if (!outcome.passed)
            complain(QStringLiteral("Chamado \"%1\" não foi gravado: %2").arg(kTituloEnsaio, messageOf(e)));
        return;
    }
    // The state and metrics are written before the ticket, so they are kept even when the ticket
    // cannot be delivered.
    recordDrillOutcome(configuration, outcome);
    if (!outcome.passed) fileDrillTicket(configuration, programFolder, outcome);
}

}  // namespace tervalo
