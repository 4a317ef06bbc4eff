#include "tickets/curl_setup.h"

#include <QByteArray>

namespace tervalo {

namespace {

// libcurl wants one global initialisation before any handle, never repeated.
void initCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw Failure(QString::fromUtf8(curl_easy_strerror(result)));
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StopWatch*>(user);
    if (watch->stopRequested != nullptr && *watch->stopRequested) watch->signal = (*watch->stopRequested)();
    return watch->signal != 0 ? 1 : 0;
}

}  // namespace

CurlHandle newCurlHandle() {
    initCurlOnce();
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw Failure(QStringLiteral("Não foi possível iniciar o cliente HTTPS"));
    return curl;
}

QString curlMessage(CURLcode code, const char* detail) {
    QString message = QString::fromUtf8(curl_easy_strerror(code));
    if (detail != nullptr && detail[0] != '\0') message += QStringLiteral(": ") + QString::fromUtf8(detail);
    return message;
}

CurlHeaders curlHeaderList(std::initializer_list<const char*> headers) {
    curl_slist* list = nullptr;
    for (const char* header : headers) {
        // The pointer returned on success heads the whole list, the earlier items included.
        curl_slist* appended = curl_slist_append(list, header);
        if (appended == nullptr) {
            curl_slist_free_all(list);
            throw Failure(curlMessage(CURLE_OUT_OF_MEMORY, nullptr));
        }
        list = appended;
    }
    return CurlHeaders(list, &curl_slist_free_all);
}

void setSecurityOptions(CURL* h, const char* caFile) {
    // A plain http address fails. A redirect is the caller's to judge (the ticket client follows one
    // within the service's origin only).
    setOption(h, CURLOPT_PROTOCOLS_STR, "https");
    setOption(h, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setOption(h, CURLOPT_SSLVERSION,
              static_cast<long>(CURL_SSLVERSION_TLSv1_1) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    setOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile != nullptr) {
        // The configured CAs replace the system's store instead of adding to it.
        setOption(h, CURLOPT_CAINFO, caFile);
        setOption(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

void setStopWatch(CURL* h, StopWatch& watch) {
    setOption(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOption(h, CURLOPT_XFERINFODATA, &watch);
    setOption(h, CURLOPT_NOPROGRESS, 0L);
}

std::size_t appendToByteArray(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t bytes = size * count;
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

}  // namespace tervalo
