// negauth_http_bench: the proxy against Apache 2.4 with mod_auth_gssapi, both started here
// on loopback in a throwaway realm and measured by one load generator with a fresh Kerberos
// token per request; with --farm, three hosts sharing one Redis replay store against one host
// (with --rtt, the same hosts with a round trip to Redis against 0 ms); or, with --memory, the
// host's resident memory over many requests. `negauth_http_bench --help` lists the flags.
#include <signal.h>

#include <cstdio>
#include <exception>

#include "bench/http/BenchOptions.h"
#include "bench/http/Comparison.h"
#include "bench/http/MemoryProfile.h"
#include "bench/http/RoundTripFarm.h"

int main(int argc, char** argv) {
    using namespace negauth::bench::http;
    const BenchOptions options = ParseBenchOptions(argc, argv);
    // A server that closes a connection mid-write must not end the benchmark.
    signal(SIGPIPE, SIG_IGN);
    try {
        if (!options.roundTrips.empty()) {
            return RunRoundTripFarm(options);
        }
        return options.memoryRequests > 0 ? RunMemoryProfile(options) : RunComparison(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "negauth_http_bench: %s\n", error.what());
        return 1;
    }
}
