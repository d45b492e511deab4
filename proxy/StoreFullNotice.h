// What the host does when a replay store refuses a tag for want of room (the library's
// whenFull): each refusal counted in /metrics, and a line in the error log at most once a second
// with the refusals since the last, so that a full store under load does not flood the log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "proxy/ErrorLog.h"
#include "proxy/Metrics.h"

namespace negauth::proxy {

class StoreFullNotice {
public:
    StoreFullNotice(const ErrorLog& log, Metrics& metrics) : log(log), metrics(metrics) {}

    // From any thread, with the store's reason.
    void Refused(const std::string& reason);

private:
    static constexpr std::chrono::seconds kBetweenLines{1};

    const ErrorLog& log;
    Metrics& metrics;
    std::atomic<std::uint64_t> unlogged{0};
    std::atomic<std::chrono::steady_clock::rep> nextLine{0};
};

}  // namespace negauth::proxy
