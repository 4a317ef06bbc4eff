#pragma once

#include <cstdint>

#include <QString>

#include "config/configuration.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {

// A ticket of this program for the folder's customer: the customer code and product-line flag of
// the configuration, the program's own user, version and module, as every ticket of a run has them.
Ticket runTicket(const Configuration& configuration, const QString& titulo, const QString& descricao);

// How filing one ticket went.
struct TicketDelivery {
    enum class Result {
        Filed,  // the service took it (code)
        Kept,   // the service was out of reach or a stop cut the call: it waits in the outbox
        Lost,   // refused, the settings wrong, or it could not be kept (failure says why)
    };
    Result result = Result::Lost;
    std::int32_t code = 0;
    QString failure{};  // the service's failure, for Kept and Lost
};

// Files ticket through service, keeping it in outbox when the service is out of reach (or a stop
// signal ends the call), as the nightly run does; log gets the outbox's lines. Never throws.
TicketDelivery fileOrKeep(TicketClient& service, TicketOutbox& outbox, const Ticket& ticket,
                          const LogLine& log);

// fileOrKeep with the configuration's ticket service and the program folder's outbox.
TicketDelivery fileOrKeep(const Configuration& configuration, const Ticket& ticket, const LogLine& log);

// One line that says how the ticket titled titulo went, in the program's words.
QString deliveryLine(const QString& titulo, const TicketDelivery& delivery);

}  // namespace tervalo
