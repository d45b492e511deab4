/*
 * Sends batches of authenticated requests to one host server and reads the resident memory of its
 * process tree after each batch. The first batch warms the host up and sets the baseline; growth
 * is the highest reading less that baseline. Growth is only printed: the return value depends on
 * whether requests were lost or answered with another status.
 */
#include "bench/http/MemoryProfile.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "bench/http/HostServer.h"
#include "bench/http/LoadGenerator.h"
#include "bench/http/Requests.h"
#include "bench/http/ResidentMemory.h"
#include "harness/TemporaryDirectory.h"
#include "harness/TestRealm.h"

namespace negauth::bench::http {
namespace {

constexpr std::size_t kBatch = 10'000;
// The goal: no more growth than this after the warm-up batch.
constexpr long kFlatKib = 2048;

}  // namespace

int RunMemoryProfile(const BenchOptions& options) {
    harness::TestRealm realm;
    harness::TemporaryDirectory work("negauth-http-memory");
    HostServer host(options.hostProgram, 1, work / "", options.hostArguments);
    const int mintThreads =
        options.mintThreads > 0
            ? options.mintThreads
            : static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2));
    // The hour is a ceiling only: a batch is meant to end when its source runs dry.
    const LoadSettings settings{
        {host.Port()}, options.memoryConnections, std::chrono::hours(1), 200};
    // Integer division: 25,000 requests make 2 measured batches, and anything under 10,000 still
    // makes one. The warm-up comes on top, hence the <= in the loop.
    const std::size_t batches = std::max<std::size_t>(1, options.memoryRequests / kBatch);
    std::cout << "Resident memory of the host over " << batches * kBatch
              << " authenticated Kerberos requests (fresh tokens, " << settings.connections
              << " keep-alive connections), after a warm-up of " << kBatch << ":\n";
    long afterWarmUp = 0;
    long highest = 0;
    long last = 0;
    std::uint64_t lost = 0;
    for (std::size_t batch = 0; batch <= batches; ++batch) {
        // Minted anew before each load, since a token is accepted only once.
        RequestSource requests = RequestSource::Once(AuthenticatedRequests(kBatch, mintThreads));
        const LoadResult result = RunLoad(settings, requests);
        lost += result.unexpected + result.failed;
        last = ResidentKib(host.Process().Pid());
        if (batch == 0) {
            afterWarmUp = last;
        }
        // The warm-up reading counts too, so growth cannot be negative: 9000, 8800 and 9500 KiB
        // give 500.
        highest = std::max(highest, last);
        char line[160];
        std::snprintf(line, sizeof line, "  %7zu requests%s: %8ld KiB  (%.0f/s%s)\n",
                      (batch + 1) * kBatch, batch == 0 ? " (warm-up)" : "", last,
                      result.PerSecond(), result.Clean() ? "" : ", NOT CLEAN");
        std::cout << line << std::flush;
    }
    const long growth = highest - afterWarmUp;
    std::cout << "after warm-up " << afterWarmUp << " KiB, highest " << highest << " KiB, last "
              << last << " KiB: growth " << growth
              << " KiB; within 2 MB: " << (growth <= kFlatKib ? "yes" : "no") << "\n";
    if (lost != 0) {
        std::cout << lost << " requests were not answered 200\n";
    }
    return lost == 0 ? 0 : 1;
}

}  // namespace negauth::bench::http
