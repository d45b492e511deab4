/*
 * Counts each refusal at once, but lets a compare-and-swap on the next permitted time pick the
 * thread that logs for them all.
 */
#include "proxy/StoreFullNotice.h"

namespace negauth::proxy {

void StoreFullNotice::Refused(const std::string& reason) {
    metrics.ReplayStoreFull();
    unlogged.fetch_add(1, std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    auto due = nextLine.load(std::memory_order_relaxed);
    // One thread a second wins the line.
    if (now.time_since_epoch().count() < due ||
        !nextLine.compare_exchange_strong(due, (now + kBetweenLines).time_since_epoch().count(),
                                          std::memory_order_relaxed)) {
        return;
    }
    // Reads and zeroes in one step, so a refusal counted meanwhile is kept for the next line.
    const std::uint64_t count = unlogged.exchange(0, std::memory_order_relaxed);
    log.Notice(reason + "; " + std::to_string(count) +
               (count == 1 ? " Kerberos tag" : " Kerberos tags") +
               " refused for want of room since the last such line (replay-store-capacity)");
}

}  // namespace negauth::proxy
