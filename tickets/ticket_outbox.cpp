#include "tickets/ticket_outbox.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <rapidjson/document.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/private_files.h"
#include "platform/whole_number.h"
#include "tickets/json_value.h"

namespace tervalo {

const QString TicketOutbox::kUnreadableFolder = QStringLiteral("ilegiveis");

namespace {

// yyyyMMdd-HHmmsszzz (UTC, so a change of summer time never reorders them), then a sequence number
// that orders tickets kept in the same millisecond.
constexpr qsizetype kStampLength = 18;
constexpr qsizetype kSequenceLength = 6;

const QRegularExpression& ticketFileName() {
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{8}-[0-9]{9}-[0-9]{6}\\.json\\z"));
    return pattern;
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

QString TicketOutbox::pathOf(const QString& name) const {
    return QDir(folder_).filePath(name);
}

QStringList TicketOutbox::pending() const {
    QStringList names = QDir(folder_).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    names.removeIf([](const QString& name) { return !ticketFileName().match(name).hasMatch(); });
    std::sort(names.begin(), names.end());
    return names;
}

// After the newest name, even when the clock has gone back since it was written.
QString TicketOutbox::nextName(const QStringList& existing) const {
    QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    int sequence = 0;
    if (!existing.isEmpty()) {
        const QString& newest = existing.last();
        const QString newestStamp = newest.left(kStampLength);
        if (stamp <= newestStamp) {
            stamp = newestStamp;
            sequence = newest.mid(kStampLength + 1, kSequenceLength).toInt() + 1;
        }
    }
    return stamp + QLatin1Char('-') +
           QStringLiteral("%1").arg(sequence, kSequenceLength, 10, QLatin1Char('0')) +
           QStringLiteral(".json");
}

QStringList TicketOutbox::keep(const Ticket& ticket) {
    makePrivateFolder(folder_);
    const QByteArray bytes = serialize(ticket);
    QStringList names = pending();
    for (;;) {
        const QString name = nextName(names);
        if (writePrivateFileNoReplace(pathOf(name), bytes)) break;
        // Another process took the name in the meantime: take the next one.
        names = pending();
        if (!names.contains(name)) names.append(name);
    }

    // The new ticket is written before an old one goes, so a failure here never costs both.
    QStringList dropped;
    names = pending();
    for (qsizetype i = 0; names.size() - i > capacity_; ++i) {
        if (const std::optional<Ticket> old = load(names[i])) {
            removeFile(pathOf(names[i]));
            dropped.append(old->titulo);
        } else {
            setAside(names[i]);
        }
    }
    return dropped;
}

ResendResult TicketOutbox::resend(TicketClient& client, const LogLine& log) {
    ResendResult result;
    for (const QString& name : pending()) {
        const std::optional<Ticket> ticket = load(name);
        if (!ticket) {
            try {
                setAside(name);
                result.setAside.append(name);
                continue;
            } catch (const std::exception& e) {
                result.failure = messageOf(e);
                break;
            }
        }
        try {
            client.gravaChamado(*ticket);
        } catch (const std::exception& e) {
            result.failure = messageOf(e);
            break;
        }
        result.sent.append(ticket->titulo);
        if (log) log(QStringLiteral("Chamado pendente enviado: ") + ticket->titulo);
        try {
            removeFile(pathOf(name));
        } catch (const std::exception& e) {
            // Going on would send this ticket again with every later one.
            result.failure = messageOf(e);
            break;
        }
    }
    return result;
}

// The ticket in the file; nullopt when the file is not a ticket this outbox can read.
std::optional<Ticket> TicketOutbox::load(const QString& name) const {
    const UniqueFd fd = openForReading(pathOf(name));
    QByteArray bytes;
    if (!fd.valid() || !readAll(fd.get(), bytes)) return std::nullopt;
    return deserialize(bytes);
}

// Moves a file aside under its own name, or the first free name after it: it is never overwritten.
void TicketOutbox::setAside(const QString& name) {
    const QString aside = pathOf(kUnreadableFolder);
    makePrivateFolder(aside);
    const QString target = QDir(aside).filePath(name);
    if (renameNoReplace(pathOf(name), target)) return;
    for (int n = 1;; ++n) {
        if (renameNoReplace(pathOf(name), target + QLatin1Char('.') + QString::number(n))) return;
    }
}

QByteArray TicketOutbox::serialize(const Ticket& ticket) {
    QByteArray out("{\n");
    appendMember(out, "    ", "zem", ticket.zem, false);
    out.append("    \"dados\": {\n");
    appendMember(out, "        ", "cliente", QString::number(ticket.cliente), false);
    appendMember(out, "        ", "usuario", ticket.usuario, false);
    appendMember(out, "        ", "versao", ticket.versao, false);
    appendMember(out, "        ", "titulo", ticket.titulo, false);
    appendMember(out, "        ", "descricao", ticket.descricao, false);
    appendMember(out, "        ", "modulo", ticket.modulo, false);
    appendMember(out, "        ", "urgencia", QString::number(ticket.urgencia), false);
    appendMember(out, "        ", "email", ticket.email, true);
    out.append("    }\n}\n");
    return out;
}

std::optional<Ticket> TicketOutbox::deserialize(const QByteArray& bytes) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        bytes.constData(), std::size_t(bytes.size()));
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const auto dados = document.FindMember("dados");
    if (dados == document.MemberEnd() || !dados->value.IsObject()) return std::nullopt;
    const rapidjson::Value& d = dados->value;

    const std::optional<QString> zem = textMember(document, "zem");
    const std::optional<std::int32_t> cliente = numberMember(d, "cliente");
    const std::optional<QString> usuario = textMember(d, "usuario");
    const std::optional<QString> versao = textMember(d, "versao");
    const std::optional<QString> titulo = textMember(d, "titulo");
    const std::optional<QString> descricao = textMember(d, "descricao");
    const std::optional<QString> modulo = textMember(d, "modulo");
    const std::optional<std::int32_t> urgencia = numberMember(d, "urgencia");
    const std::optional<QString> email = textMember(d, "email");
    if (!zem || !cliente || !usuario || !versao || !titulo || !descricao || !modulo || !urgencia || !email)
        return std::nullopt;
    return Ticket{*cliente, *zem, *usuario, *versao, *titulo, *descricao, *modulo, *urgencia, *email};
}

KeepingTicketClient::KeepingTicketClient(TicketClient& inner, TicketOutbox& outbox, LogLine log)
    : inner_(inner), outbox_(outbox), log_(std::move(log)) {}

std::int32_t KeepingTicketClient::gravaChamado(const Ticket& ticket) {
    try {
        return inner_.gravaChamado(ticket);
    } catch (const TicketFailure& failure) {
        if (failure.retryable()) {
            try {
                for (const QString& titulo : outbox_.keep(ticket)) {
                    if (log_) log_(QStringLiteral("Chamado pendente descartado: ") + titulo);
                }
            } catch (const std::exception&) {
                // The ticket's own failure is the one the run reports.
            }
        }
        throw;
    }
}

}  // namespace tervalo
