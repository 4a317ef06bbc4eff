#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/open_folder.h"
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
    QStringList refused;             // titles of the tickets the service refused, moved to ilegiveis/
    QStringList setAside;            // file names moved to ilegiveis/ because they were not readable
    std::optional<QString> failure;  // why the pass stopped early; the tickets from there on wait
};

// Tickets that could not be filed because the service was out of reach, one file each, kept until a
// later run sends them. A file holds the ticket as readable JSON (the document's "dados" plus the
// product-line flag), never the API key, so it goes out with the key and endpoint of the day it is
// sent. Names sort oldest first: yyyyMMdd-HHmmsszzz-NNNNNN.json, the UTC time it was kept and a sequence
// number. The folder (0700) exists only once a ticket had to be kept; each file is 0600, written
// under a temporary name (".<name>.XXXXXX") and renamed.
//
// Nothing that stands in the folder can hang, grow or stop a run: the folder is used only when it is
// a real folder (anything else in its place is moved aside as "chamados.ilegivel"), and only regular
// files of at most 64 KiB owned by this user, root or the folder's owner are read, never through a
// link; every other entry with a ticket's name goes to ilegiveis/ (a link itself, not its target).
class TicketOutbox {
public:
    static constexpr int kCapacity = 500;
    static constexpr qint64 kLargestFile = qint64{64} * 1024;
    static const QString kUnreadableFolder;  // "ilegiveis": where files that cannot be read are moved

    explicit TicketOutbox(QString folder, int capacity = kCapacity);

    const QString& folder() const { return folder_; }

    // Keeps the ticket as the newest one. When the outbox would then hold more than its capacity, the
    // oldest tickets are dropped first; returns their titles. Throws Failure when it cannot write.
    // Entries moved aside meanwhile get a run-log line.
    QStringList keep(const Ticket& ticket, const LogLine& log = {});

    // Sends the kept tickets oldest first through `client`, deleting each file once the service has
    // taken its ticket, with the run-log line "Chamado pendente enviado: " + title. A ticket the
    // service refuses goes to ilegiveis/ ("Chamado pendente recusado: " + title) and the next one is
    // tried; the first ticket that finds the service out of reach (or the settings wrong) stops the
    // pass, and it and the newer ones stay. Unreadable files go to ilegiveis/, unsent. `checkStop` is
    // called before each ticket; a stop it throws (Interrupted), or one that ends a transfer, leaves
    // the pass with the files as they are. Nothing happens (and nothing is logged or created) when
    // nothing is kept.
    ResendResult resend(TicketClient& client, const LogLine& log,
                        const std::function<void()>& checkStop = {});

    // Removes the temporary files that a keep cut short (a killed run) left in the folder: only the
    // names this outbox makes, each with the run-log line "Removendo arquivo temporário de chamado: ".
    void removeLeftovers(const LogLine& log);

    // File names of the kept tickets, oldest first.
    QStringList pending() const;

    // The stored form of a ticket, and the ticket back from it; nullopt when the bytes are not that.
    static QByteArray serialize(const Ticket& ticket);
    static std::optional<Ticket> deserialize(const QByteArray& bytes);

private:
    OpenFolder openFolder(bool create, const LogLine& log) const;
    static QStringList pendingIn(const OpenFolder& folder);
    std::optional<Ticket> load(const OpenFolder& folder, const QString& name, const LogLine& log,
                               bool* movedAside = nullptr) const;
    bool setAside(const OpenFolder& folder, const QString& name, const QString& why,
                  const LogLine& log) const;

    QString folder_;
    int capacity_;
};

// A ticket client that keeps a ticket in the outbox when the service is out of reach, or when a stop
// signal ended its call, and then fails as the inner client did, so the run logs and reports the same
// failure. Each ticket the outbox drops for room gets the run-log line "Chamado pendente descartado: "
// + its title; a ticket that cannot be kept, "Chamado não pôde ser guardado: " + why.
class KeepingTicketClient : public TicketClient {
public:
    KeepingTicketClient(TicketClient& inner, TicketOutbox& outbox, LogLine log);

    std::int32_t gravaChamado(const Ticket& ticket) override;

private:
    void keepLogged(const Ticket& ticket);

    TicketClient& inner_;
    TicketOutbox& outbox_;
    LogLine log_;
};

}  // namespace tervalo
