#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "tickets/ticket_client.h"

namespace tervalo {

// Receives one run-log line.
using LogLine = std::function<void(const QString& line)>;

// The folder of tickets waiting for the network: backup/chamados/ in the program folder (which ends
// with "/").
QString ticketOutboxFolder(const QString& programFolder);

// What one resending pass did.
struct ResendResult {
    QStringList sent;                // titles of the tickets the service took, in the order sent
    QStringList setAside;            // file names moved to ilegiveis/ because they were not readable
    std::optional<QString> failure;  // why the pass stopped early; the tickets from there on wait
};

// Tickets that could not be filed because the service was out of reach, one file each, kept until a
// later run sends them. A file holds the ticket as readable JSON (the document's "dados" plus the
// product-line flag), never the API key, so it goes out with the key and endpoint of the day it is
// sent. Names sort oldest first: yyyyMMdd-HHmmsszzz-NNNNNN.json, the UTC time it was kept and a sequence
// number. The folder (0700) exists only once a ticket had to be kept; each
// file is 0600, written under a temporary name and renamed.
class TicketOutbox {
public:
    static constexpr int kCapacity = 500;
    static const QString kUnreadableFolder;  // "ilegiveis": where files that cannot be read are moved

    explicit TicketOutbox(QString folder, int capacity = kCapacity);

    const QString& folder() const { return folder_; }

    // Keeps the ticket as the newest one. When the outbox would then hold more than its capacity, the
    // oldest tickets are dropped first; returns their titles. Throws Failure when it cannot write.
    QStringList keep(const Ticket& ticket);

    // Sends the kept tickets oldest first through `client`, deleting each file once the service has
    // taken its ticket, with the run-log line "Chamado pendente enviado: " + title; the first ticket
    // that fails stops the pass and it and the newer ones stay. Unreadable files go to ilegiveis/,
    // unsent. Nothing happens (and nothing is logged or created) when nothing is kept.
    ResendResult resend(TicketClient& client, const LogLine& log);

    // File names of the kept tickets, oldest first.
    QStringList pending() const;

    // The stored form of a ticket, and the ticket back from it; nullopt when the bytes are not that.
    static QByteArray serialize(const Ticket& ticket);
    static std::optional<Ticket> deserialize(const QByteArray& bytes);

private:
    QString pathOf(const QString& name) const;
    QString nextName(const QStringList& existing) const;
    std::optional<Ticket> load(const QString& name) const;
    void setAside(const QString& name);

    QString folder_;
    int capacity_;
};

// A ticket client that keeps a ticket in the outbox when the service is out of reach, and then fails
// as the inner client did, so the run logs and reports the same failure. Each ticket the outbox drops
// for room gets the run-log line "Chamado pendente descartado: " + its title.
class KeepingTicketClient : public TicketClient {
public:
    KeepingTicketClient(TicketClient& inner, TicketOutbox& outbox, LogLine log);

    std::int32_t gravaChamado(const Ticket& ticket) override;

private:
    TicketClient& inner_;
    TicketOutbox& outbox_;
    LogLine log_;
};

}  // namespace tervalo
