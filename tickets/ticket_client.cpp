#include "tickets/ticket_client.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <QFile>

#include "platform/failure.h"
#include "platform/whole_number.h"
#include "tickets/curl_setup.h"
#include "tickets/json_value.h"
#include "tickets/url_origin.h"

namespace tervalo {

namespace {

QString prefix() {
    return QStringLiteral("Erro ao gravar chamado: ");
}

void appendText(QByteArray& out, const QString& text) {
    appendJsonStringContents(out, text.toUtf8());
}

// The service could not be reached or did not answer; the same request may succeed later.
class Unreachable : public Failure {
public:
    using Failure::Failure;
};

// The service answered and did not take the ticket.
class Refused : public Failure {
public:
    using Failure::Failure;
};

// Transport failures that say nothing about the ticket itself: no name resolution, no connection,
// a time-out, a broken or refused TLS session, a connection closed without a whole answer. A
// malformed address or a protocol other than HTTPS stays wrong until someone changes the settings.
bool transportMayRecover(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_AGAIN:
        case CURLE_NO_CONNECTION_AVAILABLE:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

struct Answer {
    long status = 0;
    QByteArray reason;
    QByteArray body;
    QByteArray charset;
};

// Every answer starts with its status line; the reason text of the one read last stays.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(bytes));
    if (line.startsWith("HTTP/")) {
        auto* reason = static_cast<QByteArray*>(user);
        reason->clear();
        const qsizetype codeStart = line.indexOf(' ');
        const qsizetype reasonStart = codeStart < 0 ? -1 : line.indexOf(' ', codeStart + 1);
        if (reasonStart > 0) *reason = line.sliced(reasonStart + 1).toByteArray().trimmed();
    }
    return bytes;
}

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
QByteArray charsetOf(const char* contentType) {
    if (contentType == nullptr) return QByteArray();
    const QList<QByteArray> parts = QByteArray(contentType).split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        if (parameter.toLower().startsWith("charset=")) {
            QByteArray value = parameter.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return QByteArray();
}

// Used when the status line of an answer that finds the service out of reach carries no reason text.
QString standardReason(long status) {
    switch (status) {
        case 408:
            return QStringLiteral("Request Timeout");
        case 429:
            return QStringLiteral("Too Many Requests");
        case 500:
            return QStringLiteral("Internal Server Error");
        case 501:
            return QStringLiteral("Not Implemented");
        case 502:
            return QStringLiteral("Bad Gateway");
        case 503:
            return QStringLiteral("Service Unavailable");
        case 504:
            return QStringLiteral("Gateway Timeout");
        case 505:
            return QStringLiteral("HTTP Version Not Supported");
        default:
            return QString();
    }
}

// The redirects one ticket call follows at most.
constexpr int kMaxRedirects = 10;

// The request's headers, in a list that the returned pointer owns.
CurlHeaders requestHeaders() {
    return curlHeaderList({"Accept: application/json, text/plain; q=0.9, text/html;q=0.8,",
                           "Accept-Charset: utf-8, *;q=0.8", "Content-Type: application/json",
                           // no 100-continue round trip: the document is small
                           "Expect:"});
}

// The POST itself; `headers` and `document` must outlive the handle's transfers.
void setRequestOptions(CURL* h, curl_slist* headers, const QByteArray& document) {
    setOption(h, CURLOPT_USERAGENT, "Tervalo");
    setOption(h, CURLOPT_HTTPHEADER, headers);
    setOption(h, CURLOPT_POST, 1L);
    setOption(h, CURLOPT_POSTFIELDS, document.constData());
    setOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));
}

// Where the answer's body and reason text go, and who is asked whether to stop while it waits.
void setAnswerOptions(CURL* h, Answer& answer, StopWatch& watch) {
    setOption(h, CURLOPT_WRITEFUNCTION, &appendToByteArray);
    setOption(h, CURLOPT_WRITEDATA, &answer.body);
    setOption(h, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(h, CURLOPT_HEADERDATA, &answer.reason);
    setStopWatch(h, watch);
}

// One transfer to the handle's current address within what is left until `deadline`; throws
// Interrupted when asked to stop, Unreachable or Failure when the transport fails.
void performOnce(CURL* h, std::chrono::steady_clock::time_point deadline, const StopWatch& watch,
                 const char* errorBuffer, QByteArray& body) {
    const StopRequested& stopRequested = *watch.stopRequested;
    if (stopRequested) {
        if (const int sig = stopRequested()) throw Interrupted{sig};
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // libcurl reads a limit of 0 as none at all.
    if (left.count() <= 0) throw Unreachable(curlMessage(CURLE_OPERATION_TIMEDOUT, nullptr));
    setOption(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    body.clear();

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK && watch.signal != 0) throw Interrupted{watch.signal};
    if (code != CURLE_OK) {
        if (transportMayRecover(code)) throw Unreachable(curlMessage(code, errorBuffer));
        throw Failure(curlMessage(code, errorBuffer));
    }
}

// Throws unless the redirect to `next`, the `redirects`-th already followed from `url`, may be
// followed. Another scheme, host or port would receive the document with the API key: only the
// path may change. The message names the origin alone; the path and query may carry anything.
void checkRedirect(const QString& url, const char* next, int redirects) {
    const std::optional<UrlOrigin> asked = originOf(url);
    const std::optional<UrlOrigin> target = originOf(QString::fromUtf8(next));
    if (!target)
        throw Failure(QStringLiteral("O serviço de chamados redirecionou para um endereço inválido"));
    if (!asked || *target != *asked) {
        throw Failure(QStringLiteral("O serviço de chamados redirecionou para outra origem: ") +
                      describeOrigin(*target));
    }
    if (redirects == kMaxRedirects) {
        throw Unreachable(
            curlMessage(CURLE_TOO_MANY_REDIRECTS,
                        QByteArray("Maximum (" + QByteArray::number(kMaxRedirects) + ") redirects followed")
                            .constData()));
    }
}

// One blocking POST of `document` to `url`, following redirects only within the origin of `url`
// (each hop posts the same document again); throws Failure with the transport's message.
Answer post(const QString& url, const QByteArray& document, const QString& caFile,
            std::chrono::milliseconds connectTimeout, std::chrono::milliseconds answerTimeout,
            const StopRequested& stopRequested) {
    const CurlHandle curl = newCurlHandle();
    const CurlHeaders headers = requestHeaders();

    Answer answer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caFileBytes = QFile::encodeName(caFile);
    CURL* h = curl.get();
    setOption(h, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(h, CURLOPT_NOSIGNAL, 1L);
    setOption(h, CURLOPT_URL, urlBytes.constData());
    setSecurityOptions(h, caFile.isEmpty() ? nullptr : caFileBytes.constData());
    setOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    setRequestOptions(h, headers.get(), document);
    StopWatch watch{&stopRequested};
    setAnswerOptions(h, answer, watch);

    // The overall limit counts from the start, connecting plus waiting for the answer, across every hop.
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout + answerTimeout;
    for (int redirects = 0;; ++redirects) {
        performOnce(h, deadline, watch, errorBuffer, answer.body);
        // Set for an answer of 300 to 399 with a Location, resolved against the address just asked.
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) break;
        checkRedirect(url, next, redirects);
        const QByteArray nextUrl(next);  // `next` belongs to the handle until its next transfer
        setOption(h, CURLOPT_URL, nextUrl.constData());
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    char* contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    answer.charset = charsetOf(contentType);
    return answer;
}

}  // namespace

HttpsTicketClient::HttpsTicketClient(TicketSettings settings, std::chrono::milliseconds connectTimeout,
                                     std::chrono::milliseconds answerTimeout, StopRequested stopRequested)
    : settings_(std::move(settings)),
      connectTimeout_(connectTimeout),
      answerTimeout_(answerTimeout),
      stopRequested_(std::move(stopRequested)) {}

std::int32_t HttpsTicketClient::gravaChamado(const Ticket& ticket) {
    try {
        const QString url = chooseEndpoint(settings_, ticket.zem);
        if (url.isEmpty()) {
            const QString key =
                ticket.zem == QStringLiteral("S") ? QStringLiteral("URL1") : QStringLiteral("URL2");
            throw Failure(
                QStringLiteral("Endereço do serviço de chamados não configurado (ERP.INI, [CHAMADOS] ") +
                key + QStringLiteral(")"));
        }
        const QByteArray document = buildTicketDocument(settings_.apiKey, ticket);
        const Answer answer =
            post(url, document, settings_.caFile, connectTimeout_, answerTimeout_, stopRequested_);
        // 408 and 429: the service is there but cannot take the ticket now; asked again later, it may.
        if (answer.status >= 500 || answer.status == 408 || answer.status == 429) {
            QString reason = QString::fromUtf8(answer.reason);
            if (reason.isEmpty()) reason = standardReason(answer.status);
            throw Unreachable(QStringLiteral("O serviço de chamados respondeu ") +
                              QString::number(answer.status) +
                              (reason.isEmpty() ? QString() : QStringLiteral(" ") + reason));
        }
        try {
            return interpretTicketAnswer(relayoutJson(answer.body, answer.charset));
        } catch (const Failure& failure) {
            throw Refused(failure.message());
        }
    } catch (const Unreachable& failure) {
        throw TicketFailure(prefix() + failure.message(), TicketFailure::Cause::OutOfReach);
    } catch (const Refused& failure) {
        throw TicketFailure(prefix() + failure.message(), TicketFailure::Cause::Refused);
    } catch (const Failure& failure) {
        throw TicketFailure(prefix() + failure.message(), TicketFailure::Cause::Settings);
    } catch (const std::exception& error) {
        throw TicketFailure(prefix() + messageOf(error), TicketFailure::Cause::Settings);
    }
}

QByteArray buildTicketDocument(const QString& apiKey, const Ticket& ticket) {
    QByteArray doc("{\"header\":{   \"apikey\":\"");
    appendText(doc, apiKey);
    doc.append("\"},\"dados\":{");
    const char* separator = "";
    for (const TicketMember& member : kTicketMembers) {
        if (member.routing) continue;
        doc.append(separator).append("   \"").append(member.key).append("\":\"");
        appendText(doc, memberText(ticket, member));
        separator = "\", ";
    }
    doc.append("\" }}");
    return doc;
}

QString chooseEndpoint(const TicketSettings& settings, const QString& zem) {
    return zem == QStringLiteral("S") ? settings.url1 : settings.url2;
}

std::int32_t interpretTicketAnswer(const QString& responseText) {
    if (readWholeNumber(getValor(QStringLiteral("status"), responseText), NumberGrammar::Answer)
            .value_or(0) != 1)
        return 0;
    // The code sits inside "dados", which the service sends as the answer's last member.
    const QString dados = getValor2(QStringLiteral("dados"), QString(), responseText, true);
    const std::int32_t codigo =
        readWholeNumber(getValor(QStringLiteral("codigo"), dados), NumberGrammar::Answer).value_or(0);
    if (codigo != 0) return codigo;
    throw Failure(getValor(QStringLiteral("msg"), responseText));
}

}  // namespace tervalo
