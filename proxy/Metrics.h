// What the status listener's /metrics tells Prometheus (its text format, version 0.0.4): sign-ins
// by mechanism and outcome, session cookies by what became of them, the time to answer each
// request as a histogram, the answers given because a KDC, logon service or replay store could
// not be reached, the tags a replay store refused for want of room, and the open connections.
// Counted with relaxed atomics from every I/O thread; read at a scrape.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/CookieUse.h"

namespace negauth::proxy {

class Metrics {
public:
    enum class Outcome { Success, Refused, Unavailable };

    // `mechanism`: "Kerberos", "NTLM", "Basic", or "Negotiate" when no mechanism was told.
    void SignIn(std::string_view mechanism, Outcome outcome);
    void Answered(double seconds);
    void AuthorityUnreachable();
    void ReplayStoreFull();
    void Cookie(CookieUse use);

    std::string Render(std::size_t openConnections) const;

private:
    static constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                        0.5,   1,    2.5,   5,    10};
    static constexpr std::size_t kMechanisms = 4;  // Kerberos, NTLM, Basic, Negotiate
    static constexpr std::size_t kOutcomes = 3;

    std::array<std::atomic<std::uint64_t>, kMechanisms * kOutcomes> signIns{};
    std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets{};
    std::atomic<std::uint64_t> answers{0};
    std::atomic<std::uint64_t> microseconds{0};
    std::atomic<std::uint64_t> unreachable{0};
    std::atomic<std::uint64_t> storeFull{0};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(CookieUse::Misplaced) + 1>
        cookies{};
};

}  // namespace negauth::proxy
