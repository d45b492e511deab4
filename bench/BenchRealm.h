// The throwaway realm the exchange benchmarks run in: started on first use, with the library's
// process-wide acceptor credential acquired in it, and kept until the process ends.
#pragma once

#include <benchmark/benchmark.h>

#include "harness/TestRealm.h"

namespace negauth::bench {

harness::TestRealm& BenchRealm();

// A benchmark's Setup: an empty replay cache of its own. The cache grows with every accepted
// token and accepting slows as it grows; MIT's default cache reads its folder from the
// environment whenever it stores, whichever credential it stores for.
void FreshReplayCache(const benchmark::State& state);

// Without the process-wide acceptor credential for as long as it lives, for a benchmark of
// replay-guarded acceptors, which may not share the process with an unguarded one; acquired
// again afterwards.
class WithoutProcessCredential {
public:
    WithoutProcessCredential();
    ~WithoutProcessCredential();
    WithoutProcessCredential(const WithoutProcessCredential&) = delete;
    WithoutProcessCredential& operator=(const WithoutProcessCredential&) = delete;
};

}  // namespace negauth::bench
