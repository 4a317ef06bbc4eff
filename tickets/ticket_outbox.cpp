#include "tickets/ticket_outbox.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <utility>

#include <rapidjson/document.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/temporary_file.h"
#include "platform/whole_number.h"
#include "tickets/json_value.h"

namespace tervalo {

const QString TicketOutbox::kUnreadableFolder = QStringLiteral("ilegiveis");

namespace {

// yyyyMMdd-HHmmsszzz (UTC, so a change of summer time never reorders them), then a sequence number
// that orders tickets kept in the same millisecond.
constexpr qsizetype kStampLength = 18;
constexpr qsizetype kSequenceLength = 6;
constexpr int kLastSequence = 999999;

const QRegularExpression& ticketFileName() {
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{8}-[0-9]{9}-[0-9]{6}\\.json\\z"));
    return pattern;
}

// A temporary file a ticket was written to before it took its name (OpenFolder::writeNewFile).
bool isTicketLeftover(const QString& name) {
    const std::optional<QString> ticketName = leftoverFor(name, TemporaryName::Hidden);
    return ticketName && ticketFileName().match(*ticketName).hasMatch();
}

void appendMember(QByteArray& out, const char* indent, const char* name, const QString& value, bool last) {
    out.append(indent).append('"').append(name).append("\": \"");
    appendJsonStringContents(out, value.toUtf8());
    out.append(last ? "\"\n" : "\",\n");
}

// A string member of `object` as text; nullopt when it is missing or not a string.
std::optional<QString> textMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::nullopt;
    return QString::fromUtf8(member->value.GetString(), qsizetype(member->value.GetStringLength()));
}

// A whole-number member, written as the document writes it (decimal text) or as a JSON number.
std::optional<std::int32_t> numberMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd()) return std::nullopt;
    if (member->value.IsInt()) return member->value.GetInt();
    if (!member->value.IsString()) return std::nullopt;
    return readWholeNumber(
        QString::fromUtf8(member->value.GetString(), qsizetype(member->value.GetStringLength())),
        NumberGrammar::Settings);
}

}  // namespace

QString ticketOutboxFolder(const QString& programFolder) {
    return programFolder + QStringLiteral("backup/chamados/");
}

TicketOutbox::TicketOutbox(QString folder, int capacity) : folder_(std::move(folder)), capacity_(capacity) {}

// The folder when it is a real one. Anything else at its place (a link that would lead out of backup/,
// a file, a FIFO) is moved aside, never followed; with `create`, a missing folder is made.
OpenFolder TicketOutbox::openFolder(bool create, const LogLine& log) const {
    return OpenFolder::openOrCreate(
        QDir::cleanPath(folder_), create ? OpenFolder::IfMissing::Make : OpenFolder::IfMissing::Leave,
        [&](const QString& aside) {
            if (log)
                log(QStringLiteral("Pasta de chamados inválida (link ou arquivo) movida para: ") + aside);
        });
}

QStringList TicketOutbox::pendingIn(const OpenFolder& folder) {
    std::optional<QStringList> names = folder.names();
    if (!names) failReading(folder.path(), errno);
    names->removeIf([](const QString& name) { return !ticketFileName().match(name).hasMatch(); });
    std::sort(names->begin(), names->end());
    return *names;
}

QStringList TicketOutbox::pending() const {
    const OpenFolder folder = OpenFolder::open(QDir::cleanPath(folder_));
    return folder.valid() ? pendingIn(folder) : QStringList();
}

namespace {

QString nameOf(const QDateTime& stamp, int sequence) {
    return stamp.toString(QStringLiteral("yyyyMMdd-HHmmsszzz")) + QLatin1Char('-') +
           QStringLiteral("%1").arg(sequence, int(kSequenceLength), 10, QLatin1Char('0')) +
           QStringLiteral(".json");
}

// The name right after `name`: the next sequence number, or the next millisecond once the numbers of
// this one are used up; nullopt past the last name that can be written (or for a date that is none).
std::optional<QString> successor(const QString& name) {
    const QDate date = QDate::fromString(name.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(name.mid(9, 9), QStringLiteral("HHmmsszzz"));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    QDateTime stamp(date, time, QTimeZone::utc());
    int sequence = name.mid(kStampLength + 1, kSequenceLength).toInt() + 1;
    if (sequence > kLastSequence) {
        stamp = stamp.addMSecs(1);
        sequence = 0;
    }
    if (stamp.date().year() > 9999) return std::nullopt;
    return nameOf(stamp, sequence);
}

// After the newest name, even when the clock has gone back since it was written. A newest name that
// nothing can follow (one planted with the last date there is) gives up the order, not the ticket.
QString nextName(const QStringList& existing) {
    const QString now = nameOf(QDateTime::currentDateTimeUtc(), 0);
    if (existing.isEmpty() || existing.last() < now) return now;
    return successor(existing.last()).value_or(now);
}

}  // namespace

QStringList TicketOutbox::keep(const Ticket& ticket, const LogLine& log) {
    const OpenFolder folder = openFolder(true, log);
    const QByteArray bytes = serialize(ticket);
    QStringList names = pendingIn(folder);
    QString name = nextName(names);
    // Another process, or a planted file, may hold the name: the next one is tried, a bounded number
    // of times.
    for (int attempt = 0; !folder.writeNewFile(name, bytes); ++attempt) {
        const std::optional<QString> next = successor(name);
        if (!next || attempt == 1000) failCreating(folder.path() + QLatin1Char('/') + name, EEXIST);
        name = *next;
    }

    // The new ticket is written before an old one goes, so a failure here never costs both.
    QStringList dropped;
    names = pendingIn(folder);
    for (qsizetype i = 0; names.size() - i > capacity_; ++i) {
        if (const std::optional<Ticket> old = load(folder, names[i], log)) {
            folder.remove(names[i]);
            dropped.append(old->titulo);
        }
    }
    return dropped;
}

ResendResult TicketOutbox::resend(TicketClient& client, const LogLine& log,
                                  const std::function<void()>& checkStop) {
    ResendResult result;
    try {
        const OpenFolder folder = openFolder(false, log);
        if (!folder.valid()) return result;
        for (const QString& name : pendingIn(folder)) {
            if (checkStop) checkStop();
            bool movedAside = false;
            const std::optional<Ticket> ticket = load(folder, name, log, &movedAside);
            if (!ticket) {
                if (movedAside) result.setAside.append(name);
                continue;
            }
            std::int32_t codigo = 0;
            try {
                codigo = client.gravaChamado(*ticket);
            } catch (const TicketFailure& e) {
                if (e.cause() != TicketFailure::Cause::Refused) {
                    result.failure = e.message();
                    break;
                }
            } catch (const std::exception& e) {
                result.failure = messageOf(e);
                break;
            }
            if (codigo == 0) {
                // The service answered, and not with a ticket code: it would answer so again.
                result.refused.append(ticket->titulo);
                if (log) log(QStringLiteral("Chamado pendente recusado: ") + ticket->titulo);
                setAside(folder, name, QString(), log);
                continue;
            }
            result.sent.append(ticket->titulo);
            if (log) log(QStringLiteral("Chamado pendente enviado: ") + ticket->titulo);
            // Going on after a failure here would send this ticket again with every later one.
            folder.remove(name);
        }
    } catch (const std::exception& e) {
        result.failure = messageOf(e);
        if (log) log(QStringLiteral("Erro nos chamados pendentes: ") + *result.failure);
    }
    return result;
}

void TicketOutbox::removeLeftovers(const LogLine& log) {
    const OpenFolder folder = OpenFolder::open(QDir::cleanPath(folder_));
    if (!folder.valid()) return;
    for (const QString& name : folder.names().value_or(QStringList())) {
        if (!isTicketLeftover(name)) continue;
        try {
            folder.remove(name);
            if (log) log(QStringLiteral("Removendo arquivo temporário de chamado: ") + name);
        } catch (const std::exception& e) {
            if (log) log(messageOf(e));
        }
    }
}

// The ticket in the file; nullopt when there is none to send now. A file that is not a readable
// ticket of a trusted owner is moved aside; one this user may not open but a trusted owner wrote (a
// run under another account) stays for a run that can read it.
std::optional<Ticket> TicketOutbox::load(const OpenFolder& folder, const QString& name, const LogLine& log,
                                         bool* movedAside) const {
    const SmallFile file = folder.readSmallFile(name, kLargestFile);
    QString why;
    switch (file.status) {
        case SmallFile::Status::Missing:
            return std::nullopt;
        case SmallFile::Status::Link:
            why = QStringLiteral("link simbólico");
            break;
        case SmallFile::Status::NotRegular:
            why = QStringLiteral("não é um arquivo comum");
            break;
        case SmallFile::Status::TooLarge:
            why = QStringLiteral("maior que 64 KiB");
            break;
        case SmallFile::Status::NoAccess:
            if (folder.trusts(file.owner)) {
                if (log) log(QStringLiteral("Chamado pendente sem permissão de leitura, mantido: ") + name);
                return std::nullopt;
            }
            break;
        case SmallFile::Status::Failed:
            if (log)
                log(QStringLiteral("Chamado pendente não pôde ser lido: ") + name + QStringLiteral(": ") +
                    systemErrorText(file.error));
            return std::nullopt;
        case SmallFile::Status::Read:
            break;
    }
    std::optional<Ticket> ticket;
    if (why.isEmpty() && !folder.trusts(file.owner))
        why = QStringLiteral("pertence a outro usuário (%1)").arg(file.owner);
    if (why.isEmpty()) {
        ticket = deserialize(file.bytes);
        if (!ticket) why = QStringLiteral("não é um chamado legível");
    }
    if (ticket) return ticket;
    const bool moved = setAside(folder, name, why, log);
    if (movedAside != nullptr) *movedAside = moved;
    return std::nullopt;
}

// Moves an entry aside under its own name, or the first free name after it: it is never overwritten.
// With a reason, the run log says why. An entry that cannot be moved is logged and left, so that it
// holds up no other ticket.
bool TicketOutbox::setAside(const OpenFolder& folder, const QString& name, const QString& why,
                            const LogLine& log) const {
    try {
        const OpenFolder aside = folder.makeChild(kUnreadableFolder);
        QString target = name;
        for (int n = 1; !folder.moveNoReplace(name, aside, target); ++n)
            target = name + QLatin1Char('.') + QString::number(n);
    } catch (const std::exception& e) {
        if (log)
            log(QStringLiteral("Chamado pendente não pôde ser movido para ") + kUnreadableFolder +
                QStringLiteral(": ") + messageOf(e));
        return false;
    }
    if (log && !why.isEmpty())
        log(QStringLiteral("Chamado pendente movido para ") + kUnreadableFolder + QStringLiteral(": ") +
            name + QStringLiteral(" (") + why + QStringLiteral(")"));
    return true;
}

QByteArray TicketOutbox::serialize(const Ticket& ticket) {
    QByteArray out("{\n");
    for (const TicketMember& member : kTicketMembers) {
        if (member.routing) appendMember(out, "    ", member.key, memberText(ticket, member), false);
    }
    out.append("    \"dados\": {\n");
    for (const TicketMember& member : kTicketMembers) {
        const bool last = &member == &kTicketMembers[std::size(kTicketMembers) - 1];
        if (!member.routing) appendMember(out, "        ", member.key, memberText(ticket, member), last);
    }
    out.append("    }\n}\n");
    return out;
}

// The ticket when the document holds every member with a value of its kind; nullopt otherwise.
std::optional<Ticket> TicketOutbox::deserialize(const QByteArray& bytes) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        bytes.constData(), std::size_t(bytes.size()));
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    // Through a const view both iterators are constant: a mutable one against rapidjson's constant
    // operator== is ambiguous in C++20, the reversed candidate matching as well.
    const rapidjson::Value& root = document;
    const auto dados = root.FindMember("dados");
    if (dados == root.MemberEnd() || !dados->value.IsObject()) return std::nullopt;

    Ticket ticket;
    for (const TicketMember& member : kTicketMembers) {
        const rapidjson::Value& object = member.routing ? document : dados->value;
        if (member.text != nullptr) {
            std::optional<QString> text = textMember(object, member.key);
            if (!text) return std::nullopt;
            ticket.*member.text = std::move(*text);
        } else {
            const std::optional<std::int32_t> number = numberMember(object, member.key);
            if (!number) return std::nullopt;
            ticket.*member.number = *number;
        }
    }
    return ticket;
}

KeepingTicketClient::KeepingTicketClient(TicketClient& inner, TicketOutbox& outbox, LogLine log)
    : inner_(inner), outbox_(outbox), log_(std::move(log)) {}

std::int32_t KeepingTicketClient::gravaChamado(const Ticket& ticket) {
    try {
        return inner_.gravaChamado(ticket);
    } catch (const TicketFailure& failure) {
        if (failure.retryable()) keepLogged(ticket);
        throw;
    } catch (const Interrupted&) {
        // Cut short by a stop: the service may or may not have it; kept, it is sent at the next run.
        keepLogged(ticket);
        throw;
    }
}

void KeepingTicketClient::keepLogged(const Ticket& ticket) {
    try {
        for (const QString& titulo : outbox_.keep(ticket, log_)) {
            if (log_) log_(QStringLiteral("Chamado pendente descartado: ") + titulo);
        }
    } catch (const std::exception& e) {
        // The ticket's own failure is the one the run reports; this line says it is lost.
        if (log_) log_(QStringLiteral("Chamado não pôde ser guardado: ") + messageOf(e));
    }
}

}  // namespace tervalo
