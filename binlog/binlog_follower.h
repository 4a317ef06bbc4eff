#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QString>

namespace tervalo::binlog {

// How the follower closes files and waits; the defaults are the program's.
struct FollowerLimits {
    std::chrono::seconds closeAfter{15 * 60};  // a file is closed at the first transaction's end after
    std::uint64_t closeBytes = std::uint64_t{64} << 20;  // ... this long or this large
    std::chrono::milliseconds syncEvery{1000};           // written events reach the disk at least this often
    std::chrono::seconds stateEvery{5};                  // the state file is written at least this often
    int maxBackoffSeconds = 10;                          // the longest wait between two attempts to connect
};

// Exit statuses of tervalo-binlog.
inline constexpr int kFollowerStopped = 0;
inline constexpr int kFollowerCannotStart = 1;
inline constexpr int kFollowerBadUsage = 2;

// Follows the binary log of the server that programFolder's configuration names, as a replica
// does, into the folder's backup/binlog/, until stopRequested answers true (checked at least every
// second); log gets the run-log lines. Returns an exit status above; never throws.
int followBinaryLog(const QString& programFolder, const FollowerLimits& limits,
                    const std::function<bool()>& stopRequested,
                    const std::function<void(const QString&)>& log);

}  // namespace tervalo::binlog
