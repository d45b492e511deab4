// The farm's round-trip table on stdout: sign-ins/s against the same hosts' 0 ms rate, and an
// anonymous request's latency under Kerberos load against its idle p99, per round, medians.
#pragma once

#include <ostream>

#include "bench/http/RoundTripResults.h"

namespace negauth::bench::http {

void PrintRoundTripReport(const RoundTripResults& results, std::ostream& out);

}  // namespace negauth::bench::http
