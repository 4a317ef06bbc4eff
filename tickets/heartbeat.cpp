#include "tickets/heartbeat.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <curl/curl.h>

#include <QFile>
#include <QScopeGuard>

#include "platform/failure.h"
#include "tickets/curl_setup.h"
#include "tickets/url_origin.h"

namespace tervalo {

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using std::chrono::milliseconds;

// The parsed `url`; null when libcurl's parser refuses it (no default scheme is guessed).
CurlUrl parseUrl(const QString& url) {
    CurlUrl parsed(curl_url(), &curl_url_cleanup);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.toUtf8().constData(), 0) != CURLUE_OK)
        parsed.reset();
    return parsed;
}

// One part of a parsed URL as it stands in the URL (not decoded); empty when it has none.
QByteArray urlPart(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return QByteArray();
    QByteArray value(text);
    curl_free(text);
    return value;
}

QString kindName(PingKind kind) {
    switch (kind) {
        case PingKind::Start:
            return QStringLiteral("início");
        case PingKind::Success:
            return QStringLiteral("sucesso");
        case PingKind::Failure:
            break;
    }
    return QStringLiteral("falha");
}

// Whole numbers as the run's texts write them: groups of three digits separated by dots.
QString grouped(std::uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char('.'));
    return digits;
}

// Seconds with one decimal and a decimal comma: "2,0 s".
QString seconds(std::int64_t ms) {
    const std::int64_t tenths = (ms + 50) / 100;
    return QStringLiteral("%1,%2 s").arg(tenths / 10).arg(tenths % 10);
}

QString duration(std::int64_t ms) {
    if (ms < 60000) return seconds(ms);
    const std::int64_t total = (ms + 500) / 1000;
    QString text;
    if (total >= 3600) text = QStringLiteral("%1 h ").arg(total / 3600);
    return text + QStringLiteral("%1 min %2 s").arg(total % 3600 / 60).arg(total % 60);
}

// The answer's body is of no use to the run: read and dropped.
std::size_t discardAnswer(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// How one ping's transfer ended.
struct Delivery {
    CURLcode code = CURLE_OK;
    QString error;    // libcurl's words when `code` is not CURLE_OK
    long status = 0;  // the HTTP status, when an answer came
    int signal = 0;   // the stop signal that ended it
};

// One POST of `body` to `url` within `limit` (connecting included); `stopRequested` (may be null) ends
// it. Throws Failure only when the request cannot even be set up.
Delivery deliver(const QString& url, const QByteArray& body, const QString& caFile, milliseconds limit,
                 const StopRequested* stopRequested) {
    const CurlHandle curl = newCurlHandle();
    // No 100-continue round trip: the body is small.
    const CurlHeaders headers = curlHeaderList({"Content-Type: text/plain; charset=utf-8", "Expect:"});
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caFileBytes = QFile::encodeName(caFile);
    CURL* h = curl.get();
    setOption(h, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(h, CURLOPT_NOSIGNAL, 1L);
    setOption(h, CURLOPT_URL, urlBytes.constData());
    setSecurityOptions(h, caFile.isEmpty() ? nullptr : caFileBytes.constData());
    setOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    setOption(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    setOption(h, CURLOPT_USERAGENT, "Tervalo");
    setOption(h, CURLOPT_HTTPHEADER, headers.get());
    setOption(h, CURLOPT_POST, 1L);
    setOption(h, CURLOPT_POSTFIELDS, body.constData());
    setOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(h, CURLOPT_WRITEFUNCTION, &discardAnswer);
    StopWatch watch{stopRequested};
    setStopWatch(h, watch);

    Delivery delivery;
    delivery.code = curl_easy_perform(h);
    if (delivery.code == CURLE_ABORTED_BY_CALLBACK) delivery.signal = watch.signal;
    if (delivery.code != CURLE_OK) delivery.error = curlMessage(delivery.code, errorBuffer);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &delivery.status);
    return delivery;
}

// Why a delivery did not get the ping through; empty when it did.
QString problemOf(const Delivery& delivery, milliseconds limit) {
    if (delivery.signal != 0) return QStringLiteral("interrompido pelo sinal %1").arg(delivery.signal);
    if (delivery.code == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("sem resposta em %1, desistiu").arg(seconds(limit.count()));
    if (delivery.code != CURLE_OK) return QStringLiteral("falhou: ") + delivery.error;
    if (delivery.status >= 400) return QStringLiteral("recusado com HTTP %1").arg(delivery.status);
    if (delivery.status >= 300)
        return QStringLiteral("redirecionamento (HTTP %1) não seguido").arg(delivery.status);
    return QString();
}

}  // namespace

std::optional<QString> pingUrl(const QString& url, PingKind kind) {
    const CurlUrl parsed = parseUrl(url);
    if (!parsed) return std::nullopt;
    CURLU* u = parsed.get();
    // A fragment never leaves the machine; libcurl would drop it anyway.
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    if (kind != PingKind::Success) {
        QByteArray path = urlPart(u, CURLUPART_PATH);
        while (path.endsWith('/')) path.chop(1);
        path += kind == PingKind::Start ? "/start" : "/fail";
        if (curl_url_set(u, CURLUPART_PATH, path.constData(), 0) != CURLUE_OK) return std::nullopt;
    }
    const QByteArray joined = urlPart(u, CURLUPART_URL);
    if (joined.isEmpty()) return std::nullopt;
    return QString::fromUtf8(joined);
}

QByteArray pingBody(const QStringList& lines) {
    QList<QByteArray> texts;
    qsizetype total = 0;
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        texts.append(line.toUtf8() + '\n');
        total += texts.last().size();
    }
    if (total <= kMaxPingBody) return texts.join();

    // Room for the first line that counts what was left out.
    constexpr qsizetype kNoteRoom = 64;
    qsizetype room = kMaxPingBody - kNoteRoom;
    qsizetype first = texts.size();
    while (first > 0 && texts[first - 1].size() <= room) room -= texts[--first].size();
    QByteArray kept;
    if (first == texts.size()) {
        // The newest line alone is too long: its beginning, cut between two UTF-8 characters.
        QByteArray longest = texts[--first].first(room - 1);
        while (!longest.isEmpty() && (static_cast<unsigned char>(longest.back()) & 0xC0) == 0x80)
            longest.chop(1);
        if (!longest.isEmpty() && static_cast<unsigned char>(longest.back()) >= 0xC0) longest.chop(1);
        kept = longest + '\n';
    } else {
        for (qsizetype i = first; i < texts.size(); ++i) kept += texts[i];
    }
    return QStringLiteral("(%1 linhas anteriores omitidas)\n").arg(first).toUtf8() + kept;
}

QString successSummary(const QString& archiveName, std::int64_t archiveBytes, std::uint64_t totalRows,
                       std::int64_t durationMs) {
    return QStringLiteral("Backup realizado com sucesso.\nArquivo: ") + archiveName +
           QStringLiteral("\nTamanho: %1 bytes\nLinhas: %2\nDuração: %3\n")
               .arg(grouped(static_cast<std::uint64_t>(std::max<std::int64_t>(archiveBytes, 0))),
                    grouped(totalRows), duration(durationMs));
}

Heartbeat::Heartbeat(QString url, QString caFile, LogLine log, StopRequested stopRequested,
                     HeartbeatBudget budget)
    : url_(std::move(url)),
      caFile_(std::move(caFile)),
      log_(std::move(log)),
      stopRequested_(std::move(stopRequested)),
      budget_(budget) {}

void Heartbeat::start() {
    if (url_.trimmed().isEmpty() || started_) return;
    started_ = true;
    const std::optional<UrlOrigin> origin = originOf(url_);
    if (!origin) {
        log_(QStringLiteral("URL de monitoramento ignorada: não é um endereço válido"));
        return;
    }
    if (origin->scheme != QStringLiteral("https")) {
        log_(QStringLiteral("URL de monitoramento ignorada: só se aceita https:// (") +
             describeOrigin(*origin) + QStringLiteral(")"));
        return;
    }
    origin_ = describeOrigin(*origin);
    ping(PingKind::Start, QByteArray());
}

void Heartbeat::succeeded(const QString& summary) {
    if (origin_.isEmpty() || ended_) return;
    ended_ = true;
    ping(PingKind::Success, pingBody(summary.split(u'\n')));
}

void Heartbeat::failed(const QStringList& runLog) {
    if (origin_.isEmpty() || ended_) return;
    ended_ = true;
    ping(PingKind::Failure, pingBody(runLog));
}

void Heartbeat::ping(PingKind kind, const QByteArray& body) {
    // After a stop signal the end ping is not watched (the signal would end it at once) but kept short.
    const int stoppedBy = kind != PingKind::Start && stopRequested_ ? stopRequested_() : 0;
    milliseconds limit = kind == PingKind::Start ? std::min(budget_.start, budget_.total)
                                                 : budget_.total - std::chrono::ceil<milliseconds>(spent_);
    if (stoppedBy != 0) limit = std::min(limit, budget_.afterStop);
    const std::optional<QString> target = pingUrl(url_, kind);
    if (limit <= milliseconds(0) || !target) {
        report(kind, !target ? QStringLiteral("não é um endereço válido")
                             : QStringLiteral("sem tempo restante para o aviso"));
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    const auto account = qScopeGuard([&] { spent_ += std::chrono::steady_clock::now() - began; });
    try {
        const Delivery delivery =
            deliver(*target, body, caFile_, limit, stoppedBy != 0 ? nullptr : &stopRequested_);
        const QString problem = problemOf(delivery, limit);
        if (!problem.isEmpty()) report(kind, problem);
    } catch (const std::exception& e) {
        report(kind, QStringLiteral("falhou: ") + messageOf(e));
    }
}

void Heartbeat::report(PingKind kind, const QString& reason) {
    QString text = reason;
    // libcurl's words name a host or a port, not a path; should one ever carry the URL, its secret
    // parts are left out all the same.
    if (const CurlUrl parsed = parseUrl(url_)) {
        for (const CURLUPart part : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_USER, CURLUPART_PASSWORD}) {
            const QString secret = QString::fromUtf8(urlPart(parsed.get(), part));
            if (secret.size() > 1) text.replace(secret, QStringLiteral("…"));
        }
    }
    log_(QStringLiteral("Ping de monitoramento (") + kindName(kind) + QStringLiteral(") para ") + origin_ +
         QStringLiteral(": ") + text);
}

}  // namespace tervalo
