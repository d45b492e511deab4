// The farm's round-trip rows (--farm --rtt): three hosts sharing one Redis, in network namespaces
// of their own with a delay on their links to Redis (loopback without delay when farm_rtt.sh
// could not make them); Kerberos sign-ins/s per number of hosts and round trip against the same
// hosts at 0 ms, and an anonymous request's latency under that load against its idle p99.
#pragma once

#include "bench/http/BenchOptions.h"

namespace negauth::bench::http {

// 0 when every measurement was clean (each answer had the expected status).
int RunRoundTripFarm(const BenchOptions& options);

}  // namespace negauth::bench::http
