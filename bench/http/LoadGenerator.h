// The one load generator for every server the HTTP benchmark compares: a fixed number of
// keep-alive connections (on loopback unless told), each sending its next request as soon as the
// answer to the previous one has arrived, spread over a few epoll threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/http/RequestSource.h"

namespace negauth::bench::http {

struct LoadSettings {
    // Connection i goes to ports[i % ports.size()]: several servers share the load evenly.
    std::vector<int> ports;
    int connections = 1;
    // Requests are started until this has passed since the first one, or the source runs dry.
    std::chrono::milliseconds duration{1000};
    int expectedStatus = 200;
};

struct LoadResult {
    std::uint64_t expected = 0;    // answers with the expected status
    std::uint64_t unexpected = 0;  // answers with another status
    int unexpectedStatus = 0;      // the first such status
    std::uint64_t failed = 0;      // requests lost with their connection, or malformed answers
    std::string firstFailure;      // why the first was lost
    std::uint64_t reconnects = 0;  // connections the server closed and the generator reopened
    bool exhausted = false;        // the source ran dry before the duration had passed
    double seconds = 0;            // from the first request to the last answer
    std::vector<std::uint32_t> latencyMicros;  // of the expected answers, sorted

    double PerSecond() const { return seconds > 0 ? static_cast<double>(expected) / seconds : 0; }
    double PercentileMs(double fraction) const;
    bool Clean() const { return unexpected == 0 && failed == 0; }
    // What went wrong, in words ("2 lost, 3 answered 401"); empty when Clean().
    std::string Trouble() const;
};

// Connects every connection first, then starts the clock. Throws when a server cannot be
// reached at all.
LoadResult RunLoad(const LoadSettings& settings, RequestSource& requests);
// The same with the servers' IPv4 addresses, one for each port (empty: all on 127.0.0.1).
LoadResult RunLoad(const LoadSettings& settings, RequestSource& requests,
                   const std::vector<std::string>& addresses);

}  // namespace negauth::bench::http
