#include "tickets/url_origin.h"

#include <memory>

#include <curl/curl.h>

namespace tervalo {

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed URL; nullopt when the URL has no such part.
std::optional<QString> part(CURLU* url, CURLUPart which, unsigned int flags) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    const QString value = QString::fromUtf8(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<UrlOrigin> originOf(const QString& url) {
    CurlUrl parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return std::nullopt;
    // No default scheme: a redirect is always resolved to an absolute URL before it gets here.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.toUtf8().constData(), 0) != CURLUE_OK)
        return std::nullopt;
    const std::optional<QString> scheme = part(parsed.get(), CURLUPART_SCHEME, 0);
    const std::optional<QString> host = part(parsed.get(), CURLUPART_HOST, 0);
    // CURLU_DEFAULT_PORT makes https://h and https://h:443 the same origin.
    const std::optional<QString> port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->isEmpty() || !port) return std::nullopt;
    bool numeric = false;
    const long portNumber = port->toLong(&numeric);
    if (!numeric) return std::nullopt;
    UrlOrigin origin;
    origin.scheme = scheme->toLower();
    origin.host = host->toLower();
    origin.port = portNumber;
    origin.defaultPort = !part(parsed.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
    return origin;
}

QString describeOrigin(const UrlOrigin& origin) {
    QString text = origin.scheme + QStringLiteral("://") + origin.host;
    if (!origin.defaultPort) text += QStringLiteral(":") + QString::number(origin.port);
    return text;
}

}  // namespace tervalo
