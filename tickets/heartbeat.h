#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/stop_signals.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {

// What a ping tells a healthchecks-style monitor: the run started, ended well, or failed.
enum class PingKind { Start, Success, Failure };

// Where the ping of `kind` goes for the monitor's `url`: "/start" or "/fail" joined to the URL's path
// (one slash between, whatever the path ends with), its query kept; the success ping goes to `url`
// itself. nullopt when libcurl's parser refuses `url`.
std::optional<QString> pingUrl(const QString& url, PingKind kind);

// The most a ping's body carries, in bytes (what healthchecks-style services keep of a body).
inline constexpr qsizetype kMaxPingBody = 10000;

// Lines as a ping's body (the run log's, or the summary's): UTF-8 text, one line each, blank lines left out,
// at most kMaxPingBody bytes. The newest lines are kept, and a first line counts the ones left out.
QByteArray pingBody(const QStringList& lines);

// The success ping's body: the archive's name, its size, the dump's rows and the run's duration.
QString successSummary(const QString& archiveName, std::int64_t archiveBytes, std::uint64_t totalRows,
                       std::int64_t durationMs);

// The time every ping of one run may take together. The start ping gets a share of its own, so that
// a monitor that never answers still leaves the end ping the rest; after a stop signal the end ping
// gets a shorter limit, as the program must end soon.
struct HeartbeatBudget {
    std::chrono::milliseconds total{5000};
    std::chrono::milliseconds start{2000};
    std::chrono::milliseconds afterStop{1000};
};

// The pings of one run to ERP.INI [MONITOR] URL over HTTPS (the ticket client's rules: certificate and
// host name checked, [CHAMADOS] CAFILE as the trust store when set, no redirect followed). A ping that
// fails, times out or is refused is one run-log line; nothing it does changes the run. The log names
// only the URL's origin, never its path, query or user.
class Heartbeat {
public:
    // An empty `url` is no monitor. `stopRequested` ends a ping under way.
    Heartbeat(QString url, QString caFile, LogLine log, StopRequested stopRequested = &stopSignal,
              HeartbeatBudget budget = {});

    // The start ping; a URL that is not https:// is one line here, and no ping follows.
    void start();
    // The end pings: one of them, once, after start().
    void succeeded(const QString& summary);
    void failed(const QStringList& runLog);

private:
    void ping(PingKind kind, const QByteArray& body);
    // The run-log line of a ping that did not get through, `reason` rid of the URL's secret parts.
    void report(PingKind kind, const QString& reason);

    QString url_;
    QString caFile_;
    LogLine log_;
    StopRequested stopRequested_;
    HeartbeatBudget budget_;
    QString origin_;  // the URL's origin, as the log names it; empty when the URL is refused
    bool started_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::duration spent_{};
};

}  // namespace tervalo
