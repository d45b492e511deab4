/*
 * Counts events in atomics and writes them out as Prometheus text. The recording methods only add
 * to counters, some of them in flat arrays indexed by enum value or name position, and Render
 * turns those positions back into labels. Relaxed order suffices because no counter guards other
 * data. Render loads the values one by one, so a scrape during traffic is not a snapshot of a
 * single instant.
 */
#include "proxy/Metrics.h"

#include <cstdio>

namespace negauth::proxy {
namespace {

// The order is part of the counting: a mechanism's position is its row in signIns, and outcome
// names must follow the Outcome enum. A new entry also needs kMechanisms or kOutcomes raised,
// which size the array and bound Render's loops.
constexpr std::string_view kMechanismNames[] = {"Kerberos", "NTLM", "Basic", "Negotiate"};
constexpr std::string_view kOutcomeNames[] = {"success", "refused", "unavailable"};

std::size_t MechanismIndex(std::string_view mechanism) {
    // The loop leaves out the last name, which serves as the fallback: an unknown mechanism counts
    // as "Negotiate" and the index stays in range.
    for (std::size_t i = 0; i + 1 < std::size(kMechanismNames); ++i) {
        if (mechanism == kMechanismNames[i]) {
            return i;
        }
    }
    return std::size(kMechanismNames) - 1;
}

// %g drops trailing zeros, so the bucket bounds print as 0.005 or 10.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

void Metrics::SignIn(std::string_view mechanism, Outcome outcome) {
    // Each mechanism has a row of kOutcomes cells: NTLM (1) with Refused (1) lands in cell 1 * 3 +
    // 1 = 4.
    signIns[MechanismIndex(mechanism) * kOutcomes + static_cast<std::size_t>(outcome)].fetch_add(
        1, std::memory_order_relaxed);
}

void Metrics::Answered(double seconds) {
    // An answer is counted only in the first bucket that holds it, and Render does the summing.
    // 0.03 s goes to the 0.05 bucket; anything above 10 s goes to none and shows only in the
    // total.
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            buckets[i].fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    answers.fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole microseconds so that an integer atomic can hold it: 0.25 s adds
    // 250000. The duration must not be negative, as converting it to an unsigned type would be
    // undefined.
    microseconds.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

void Metrics::AuthorityUnreachable() {
    unreachable.fetch_add(1, std::memory_order_relaxed);
}

void Metrics::ReplayStoreFull() {
    storeFull.fetch_add(1, std::memory_order_relaxed);
}

void Metrics::Cookie(CookieUse use) {
    // The array ends at CookieUse::Misplaced, so that must stay the enumerator with the highest
    // value.
    cookies[static_cast<std::size_t>(use)].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::Render(std::size_t openConnections) const {
    std::string out =
        "# HELP negauth_proxy_sign_ins_total Sign-ins by mechanism and outcome.\n"
        "# TYPE negauth_proxy_sign_ins_total counter\n";
    for (std::size_t m = 0; m < kMechanisms; ++m) {
        for (std::size_t o = 0; o < kOutcomes; ++o) {
            out += "negauth_proxy_sign_ins_total{mechanism=\"" + std::string(kMechanismNames[m]) +
                   "\",outcome=\"" + std::string(kOutcomeNames[o]) + "\"} " +
                   std::to_string(signIns[m * kOutcomes + o].load(std::memory_order_relaxed)) +
                   "\n";
        }
    }
    out +=
        "# HELP negauth_proxy_request_duration_seconds Time from a request's first byte to its "
        "answer.\n"
        "# TYPE negauth_proxy_request_duration_seconds histogram\n";
    // Prometheus buckets are cumulative: each le line reports the answers at or below its bound,
    // including those of the smaller buckets.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        cumulative += buckets[i].load(std::memory_order_relaxed);
        out += "negauth_proxy_request_duration_seconds_bucket{le=\"" + Number(kBuckets[i]) +
               "\"} " + std::to_string(cumulative) + "\n";
    }
    // Loaded once so that the +Inf bucket and _count, which the format requires to be equal, agree
    // within a scrape.
    const std::uint64_t count = answers.load(std::memory_order_relaxed);
    out += "negauth_proxy_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count) +
           "\n";
    out += "negauth_proxy_request_duration_seconds_sum " +
           Number(static_cast<double>(microseconds.load(std::memory_order_relaxed)) / 1e6) + "\n";
    out += "negauth_proxy_request_duration_seconds_count " + std::to_string(count) + "\n";
    out +=
        "# HELP negauth_proxy_authority_unreachable_total Answers 503 because a KDC, logon "
        "service or replay store could not be reached in time.\n"
        "# TYPE negauth_proxy_authority_unreachable_total counter\n"
        "negauth_proxy_authority_unreachable_total " +
        std::to_string(unreachable.load(std::memory_order_relaxed)) + "\n";
    out +=
        "# HELP negauth_proxy_replay_store_full_total Kerberos tags a replay store refused for "
        "want of room.\n"
        "# TYPE negauth_proxy_replay_store_full_total counter\n"
        "negauth_proxy_replay_store_full_total " +
        std::to_string(storeFull.load(std::memory_order_relaxed)) + "\n";
    out +=
        "# HELP negauth_proxy_session_cookies_total Session cookies issued, accepted in place "
        "of an exchange, and refused by why.\n"
        "# TYPE negauth_proxy_session_cookies_total counter\n";
    // Starts at 1, so the CookieUse with value 0 gets no line in the output.
    for (std::size_t use = 1; use < cookies.size(); ++use) {
        out += "negauth_proxy_session_cookies_total{outcome=\"" +
               std::string(CookieUseName(static_cast<CookieUse>(use))) + "\"} " +
               std::to_string(cookies[use].load(std::memory_order_relaxed)) + "\n";
    }
    out +=
        "# HELP negauth_proxy_open_connections Client connections open now.\n"
        "# TYPE negauth_proxy_open_connections gauge\n"
        "negauth_proxy_open_connections " +
        std::to_string(openConnections) + "\n";
    return out;
}

}  // namespace negauth::proxy
