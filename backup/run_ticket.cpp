/*
 * Builds the tickets a run files and sends them on. runTicket fills in the configuration's
 * customer fields and this program's fixed user, version and module. fileOrKeep snapshots the
 * outbox's pending names before filing and compares them afterwards, so a failure is reported as
 * Kept or Lost. deliveryLine turns the resulting TicketDelivery into the run-log sentence.
 */
#include "backup/run_ticket.h"

#include <exception>

#include "platform/failure.h"
#include "platform/stop_signals.h"

namespace tervalo {

namespace {

const QString kUsuario = QStringLiteral("TERVALO");
const QString kVersao = QStringLiteral("1.0");
const QString kModulo = QStringLiteral("TERVALO");

}  // namespace

Ticket runTicket(const Configuration& configuration, const QString& titulo, const QString& descricao) {
    return Ticket{.cliente = configuration._clientecomunicado,
                  .zem = configuration._zem,
                  .usuario = kUsuario,
                  .versao = kVersao,
                  .titulo = titulo,
                  .descricao = descricao,
                  .modulo = kModulo,
                  .urgencia = 0,
                  .email = {}};
}

TicketDelivery fileOrKeep(TicketClient& service, TicketOutbox& outbox, const Ticket& ticket,
                          const LogLine& log) {
    // The outbox's keeping, as the run's: a ticket is kept when a new file stands in the outbox
    // after the failure (one that could not be written says so through log).
    const QStringList before = outbox.pending();
    // Only names absent from the snapshot count, so a ticket already waiting from an earlier run
    // never makes this one look kept.
    const auto keptSince = [&] {
        for (const QString& name : outbox.pending())
            if (!before.contains(name)) return true;
        return false;
    };
    KeepingTicketClient keeping(service, outbox, log);
    try {
        // Filed only when gravaChamado returns; its value becomes the code.
        return {.result = TicketDelivery::Result::Filed, .code = keeping.gravaChamado(ticket), .failure = {}};
    } catch (const Interrupted& stop) {
        return {
            .result = keptSince() ? TicketDelivery::Result::Kept : TicketDelivery::Result::Lost,
            .code = 0,
            .failure = QStringLiteral("Erro ao gravar chamado: interrompido pelo sinal %1").arg(stop.signal)};
    } catch (const std::exception& e) {
        return {.result = keptSince() ? TicketDelivery::Result::Kept : TicketDelivery::Result::Lost,
                .code = 0,
                .failure = messageOf(e)};
    }
}

// Both the client and the outbox are built anew from the configuration on each call.
TicketDelivery fileOrKeep(const Configuration& configuration, const Ticket& ticket, const LogLine& log) {
    HttpsTicketClient https(configuration.tickets);
    TicketOutbox outbox(ticketOutboxFolder(configuration._diretorio));
    return fileOrKeep(https, outbox, ticket, log);
}

QString deliveryLine(const QString& titulo, const TicketDelivery& delivery) {
    switch (delivery.result) {
        case TicketDelivery::Result::Filed:
            return QStringLiteral("Chamado \"%1\" gravado: %2").arg(titulo).arg(delivery.code);
        case TicketDelivery::Result::Kept:
            return QStringLiteral("Chamado \"%1\" guardado para o próximo envio (%2)")
                .arg(titulo, delivery.failure);
        case TicketDelivery::Result::Lost:
            // Lost leaves the switch so the sentence after it covers it, and any value outside the
            // enum as well.
            break;
    }
    return QStringLiteral("Chamado \"%1\" não foi gravado (%2)").arg(titulo, delivery.failure);
}

}  // namespace tervalo
