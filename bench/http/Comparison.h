// The comparison: a throwaway realm, the host (one process and --workers), Apache with
// mod_auth_gssapi connection-bound on and off, all on loopback; or in the farm mode three hosts
// sharing one Redis replay store against one host with the same store. Rounds of interleaved
// measurements; one table on stdout, progress on stderr.
#pragma once

#include "bench/http/BenchOptions.h"

namespace negauth::bench::http {

// 0 when every measurement was clean (each answer had the expected status).
int RunComparison(const BenchOptions& options);

}  // namespace negauth::bench::http
