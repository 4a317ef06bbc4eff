#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>

#include "config/settings.h"
#include "platform/failure.h"
#include "platform/stop_signals.h"

namespace tervalo {

// One support ticket: who it is for, which endpoint (the product-line flag), and what it says. Every
// member has its default here, so a ticket built with designated initializers names only what it sets.
struct Ticket {
    std::int32_t cliente = 0;  // the customer code
    QString zem{};             // the product-line flag: "S" picks the first endpoint
    QString usuario{};
    QString versao{};
    QString titulo{};
    QString descricao{};
    QString modulo{};
    std::int32_t urgencia = 0;
    QString email{};

    bool operator==(const Ticket&) const = default;
};

// One member of a ticket under the name the documents give it: a text, or a whole number that they
// write as decimal text.
struct TicketMember {
    const char* key = nullptr;
    QString Ticket::*text = nullptr;
    std::int32_t Ticket::*number = nullptr;
    // The product-line flag only picks the endpoint: it is never sent, and the outbox file keeps it
    // beside "dados".
    bool routing = false;
};

// Every member of a ticket in the documents' order: the routing flag, then the members of "dados".
// The request document, the outbox file and the tests all walk this one list.
inline constexpr TicketMember kTicketMembers[] = {
    {.key = "zem", .text = &Ticket::zem, .routing = true},
    {.key = "cliente", .number = &Ticket::cliente},
    {.key = "usuario", .text = &Ticket::usuario},
    {.key = "versao", .text = &Ticket::versao},
    {.key = "titulo", .text = &Ticket::titulo},
    {.key = "descricao", .text = &Ticket::descricao},
    {.key = "modulo", .text = &Ticket::modulo},
    {.key = "urgencia", .number = &Ticket::urgencia},
    {.key = "email", .text = &Ticket::email},
};

// The member's value as the documents write it.
inline QString memberText(const Ticket& ticket, const TicketMember& member) {
    return member.text != nullptr ? ticket.*member.text : QString::number(ticket.*member.number);
}

// A ticket that was not filed, and why.
class TicketFailure : public Failure {
public:
    enum class Cause {
        // The service could not be reached or did not answer (no connection, TLS, time-out, status
        // 408, 429, 500 and above): the same ticket may be accepted later.
        OutOfReach,
        // The service answered and did not take this ticket (code 0, an answer that is not its JSON):
        // it would refuse it again.
        Refused,
        // Nothing was asked of the service (no endpoint, not HTTPS, a redirect elsewhere): every
        // ticket fails alike until someone changes the settings.
        Settings,
    };
    TicketFailure(const QString& message, Cause cause) : Failure(message), cause_(cause) {}
    Cause cause() const noexcept { return cause_; }
    bool retryable() const noexcept { return cause_ == Cause::OutOfReach; }

private:
    Cause cause_;
};

// Files one support ticket with the vendor's ticket service. The backup run holds a reference, so its
// tests can hand it a fake.
class TicketClient {
public:
    virtual ~TicketClient() = default;

    // The ticket code the service assigns, or 0 when it answers with a status other than 1.
    // Throws Failure("Erro ao gravar chamado: " + cause) on any failure; a TicketFailure tells whether
    // sending the same ticket again may succeed. Throws Interrupted when a stop signal ends the call.
    virtual std::int32_t gravaChamado(const Ticket& ticket) = 0;
};

// The ticket client over HTTPS (libcurl): one blocking POST per ticket, certificates always verified.
// A stop ends a transfer under way within about a second (libcurl's progress callback) and throws
// Interrupted; nothing is then known about the ticket.
class HttpsTicketClient : public TicketClient {
public:
    explicit HttpsTicketClient(TicketSettings settings,
                               std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(30000),
                               std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(30000),
                               StopRequested stopRequested = &stopSignal);

    std::int32_t gravaChamado(const Ticket& ticket) override;

private:
    TicketSettings settings_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds answerTimeout_;
    StopRequested stopRequested_;
};

// The request document, UTF-8 without a byte-order mark, every text value escaped as a JSON string.
QByteArray buildTicketDocument(const QString& apiKey, const Ticket& ticket);

// The first endpoint when `zem` is exactly "S", the second for anything else.
QString chooseEndpoint(const TicketSettings& settings, const QString& zem);

// The ticket code from the indented answer text; throws Failure (without the prefix) with the
// answer's msg when the service accepted the request but gave code 0.
std::int32_t interpretTicketAnswer(const QString& responseText);

}  // namespace tervalo
