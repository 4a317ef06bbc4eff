#pragma once

#include <optional>

#include <QString>

namespace tervalo {

// Scheme, host and port of an absolute URL: what decides whether a redirect stays with the service
// that was asked, and so whether the document with the API key may follow it.
struct UrlOrigin {
    QString scheme;            // lower case
    QString host;              // lower case, an IPv6 address in brackets
    long port = 0;             // the scheme's default port made explicit
    bool defaultPort = false;  // `port` is the scheme's default

    bool operator==(const UrlOrigin&) const = default;
};

// The origin of `url` as libcurl's URL parser reads it; nullopt when the parser refuses the URL.
std::optional<UrlOrigin> originOf(const QString& url);

// scheme://host, with :port only when it is not the scheme's default; never a path, query or user.
QString describeOrigin(const UrlOrigin& origin);

}  // namespace tervalo
