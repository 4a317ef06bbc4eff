#pragma once

#include <chrono>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "config/settings.h"
#include "platform/failure.h"

namespace tervalo {

// One support ticket: who it is for, which endpoint (the product-line flag), and what it says.
struct Ticket {
    std::int32_t cliente = 0;  // the customer code
    QString zem;               // the product-line flag: "S" picks the first endpoint
    QString usuario;
    QString versao;
    QString titulo;
    QString descricao;
    QString modulo;
    std::int32_t urgencia = 0;
    QString email;
};

// A ticket that was not filed. Retryable when the service could not be reached or did not answer
// (no connection, TLS, time-out, status 500 and above): the same ticket may be accepted later. A
// refusal, an answer that is not the expected JSON or a missing endpoint is not.
class TicketFailure : public Failure {
public:
    TicketFailure(const QString& message, bool retryable) : Failure(message), retryable_(retryable) {}
    bool retryable() const noexcept { return retryable_; }

private:
    bool retryable_;
};

// Files one support ticket with the vendor's ticket service. The backup run holds a reference, so its
// tests can hand it a fake.
class TicketClient {
public:
    virtual ~TicketClient() = default;

    // The ticket code the service assigns, or 0 when it answers with a status other than 1.
    // Throws Failure("Erro ao gravar chamado: " + cause) on any failure; a TicketFailure tells whether
    // sending the same ticket again may succeed.
    virtual std::int32_t gravaChamado(const Ticket& ticket) = 0;
};

// The ticket client over HTTPS (libcurl): one blocking POST per ticket, certificates always verified.
class HttpsTicketClient : public TicketClient {
public:
    explicit HttpsTicketClient(TicketSettings settings,
                               std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(30000),
                               std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(30000));

    std::int32_t gravaChamado(const Ticket& ticket) override;

private:
    TicketSettings settings_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds answerTimeout_;
};

// The request document, UTF-8 without a byte-order mark, every text value escaped as a JSON string.
QByteArray buildTicketDocument(const QString& apiKey, const Ticket& ticket);

// The first endpoint when `zem` is exactly "S", the second for anything else.
QString chooseEndpoint(const TicketSettings& settings, const QString& zem);

// The ticket code from the indented answer text; throws Failure (without the prefix) with the
// answer's msg when the service accepted the request but gave code 0.
std::int32_t interpretTicketAnswer(const QString& responseText);

}  // namespace tervalo
