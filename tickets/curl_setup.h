#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>

#include <curl/curl.h>

#include <QString>

#include "platform/failure.h"
#include "platform/stop_signals.h"

namespace tervalo {

// The libcurl setup that every HTTPS request of the program shares (the ticket client's and the
// heartbeat's): one global initialisation, the security options, the stop watch, the error texts.

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A new easy handle, libcurl initialised once before it; throws Failure when there is none.
CurlHandle newCurlHandle();

// libcurl's text for `code`, followed by the error buffer's `detail` when there is one.
QString curlMessage(CURLcode code, const char* detail);

template <typename Value>
void setOption(CURL* curl, CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) throw Failure(curlMessage(code, nullptr));
}

// The request headers in a list that the returned pointer owns.
CurlHeaders curlHeaderList(std::initializer_list<const char*> headers);

// Only HTTPS, no redirect followed by libcurl, the peer and its name verified; `caFile` (null for the
// system's store) replaces the system's CAs and must outlive the handle's transfers.
void setSecurityOptions(CURL* h, const char* caFile);

// Asked by libcurl about once a second while it waits, and more often while data flows: a non-zero
// answer ends the transfer with CURLE_ABORTED_BY_CALLBACK. A null or empty `stopRequested` never stops.
struct StopWatch {
    const StopRequested* stopRequested;
    int signal = 0;
};

// Has `watch` asked whether to stop during the handle's transfers; it must outlive them.
void setStopWatch(CURL* h, StopWatch& watch);

// A CURLOPT_WRITEFUNCTION that appends to the QByteArray given as its CURLOPT_WRITEDATA.
std::size_t appendToByteArray(char* data, std::size_t size, std::size_t count, void* user);

}  // namespace tervalo
