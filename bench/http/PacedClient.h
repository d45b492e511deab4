// A client at a steady pace: one request at a time, each started `period` after the one before
// (at once when the answer came later than that), over one connection to each server in turn.
// It measures what a visitor waits without being a load of its own, or makes a load of a set rate
// that leaves the servers room (unlike the load generator, which keeps every connection busy).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bench/http/LoadGenerator.h"
#include "bench/http/RequestSource.h"

namespace negauth::bench::http {

// `settings.connections` is ignored (one connection per server, at `addresses`, one for each
// port); every answer is expected to have `settings.expectedStatus`. Ends at the settings'
// duration or when `requests` runs dry. Throws when a server cannot be reached at all.
LoadResult RunPaced(const LoadSettings& settings, const std::vector<std::string>& addresses,
                    RequestSource& requests, std::chrono::microseconds period);

}  // namespace negauth::bench::http
