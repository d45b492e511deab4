// A Redis replay store a round trip away (a forwarder on loopback that delays every byte; this
// benchmark sets up no network namespaces): Kerberos accepts per second on ONE thread, as one I/O
// thread of a host serves its connections, with the synchronous Step (each accept waits for its
// store round trip) against StepAsync (the thread goes on; the checks are pipelined). Tokens are
// made beforehand; the two sides run in turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "bench/BenchRealm.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "common/Utf8Codec.h"
#include "harness/DelayedForwarder.h"
#include "harness/GssClient.h"
#include "harness/RedisServer.h"

namespace negauth::bench {
namespace {

using namespace std::chrono_literals;
using harness::CachedCredential;
using harness::GssClient;

// Tokens in a batch and, as Asynchronous starts a whole batch before it waits, the most checks it
// can have under way. The section title in AddReplayRoundTripRows spells out the 64 and has to
// change with it.
constexpr int kBatch = 64;

// Each token comes from the first Step of a new context, since the replay store would refuse a
// repeated one. It is encoded here, outside the timed part, because Acceptor takes Base64 as UTF-8
// text.
std::vector<std::string> Tokens(const GssClient& client, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        harness::GssContext context;
        std::string text;
        ConvertUtf16ToUtf8(EncodeBase64(client.Step(context)), text);
        texts.push_back(std::move(text));
    }
    return texts;
}

// Accepts per second of one batch.
double Synchronous(const std::shared_ptr<const AcceptorConfig>& config,
                   const std::vector<std::string>& tokens) {
    const auto start = Clock::now();
    for (const std::string& token : tokens) {
        Acceptor acceptor(config);
        // A refusal ends the run, since the rate below counts the whole batch as accepted.
        if (acceptor.Step(token).status != Status::Ok) {
            throw std::runtime_error("a synchronous accept was refused");
        }
    }
    // Nanoseconds to a rate per second: 64 tokens in 128 ms give 500.
    return 1e9 * static_cast<double>(tokens.size()) / NanosecondsBetween(start, Clock::now());
}

double Asynchronous(const std::shared_ptr<const AcceptorConfig>& config,
                    const std::vector<std::string>& tokens) {
    // The callbacks hold references to these four locals, so the function may not return before
    // the last answer. They are declared ahead of the acceptors and therefore outlive them.
    std::mutex lock;
    std::condition_variable done;
    std::size_t answered = 0;
    std::size_t accepted = 0;
    std::vector<Acceptor> acceptors;
    // Without the reserve, a growing vector would move acceptors whose StepAsync is still under
    // way.
    acceptors.reserve(tokens.size());
    const auto start = Clock::now();
    for (const std::string& token : tokens) {
        // The lock is not held around this call, so an answer given from within StepAsync itself
        // could take it too.
        acceptors.emplace_back(config).StepAsync(token, [&](Result result) {
            std::lock_guard<std::mutex> held(lock);
            ++answered;
            accepted += result.status == Status::Ok ? 1 : 0;
            // Notified under the lock, so that the waiting thread cannot see the last answer,
            // return and destroy `done` during this call.
            done.notify_one();
        });
    }
    std::unique_lock<std::mutex> held(lock);
    // Waits for answers, not accepts: a refused token would otherwise leave it waiting forever.
    // The predicate also covers answers that came before the wait began.
    done.wait(held, [&] { return answered == tokens.size(); });
    const double rate =
        1e9 * static_cast<double>(tokens.size()) / NanosecondsBetween(start, Clock::now());
    if (accepted != tokens.size()) {
        throw std::runtime_error("an asynchronous accept was refused");
    }
    return rate;
}

void BM_ReplayRoundTrip(benchmark::State& state) {
    const auto oneWay = std::chrono::milliseconds(state.range(0));
    try {
        BenchRealm();
        // A store's acceptor may not share the process with the classes' unguarded one.
        const WithoutProcessCredential unguarded;
        // Static, so that one server serves the runs of all three delays; the forwarder in front
        // of it is made anew for each, as its delay differs.
        static const auto redis = std::make_unique<harness::RedisServer>(BenchRealm().Path(""));
        harness::DelayedForwarder far(redis->Port(), oneWay);
        AcceptorOptions options;
        options.keytab = BenchRealm().Path("keytab");
        options.replayStore.kind = ReplayStoreKind::Redis;
        options.replayStore.address = "127.0.0.1:" + std::to_string(far.Port());
        // Far above the longest round trip, 2 * 20 = 40 ms, so that the added delay alone does not
        // time a check out.
        options.replayStore.timeout = 5s;
        const AcceptorConfig::Created created = AcceptorConfig::Create(options);
        if (created.config == nullptr) {
            throw std::runtime_error(Describe(created.result));
        }
        const GssClient client =
            GssClient::KerberosFromCache("localhost", CachedCredential::Shared);
        Samples synchronous;
        Samples asynchronous;
        int round = 0;
        for (auto _ : state) {
            // Two batches, because a token accepted by one side would be a replay for the other.
            // Making them falls within the benchmark's own time but not within the two rates.
            const auto first = Tokens(client, kBatch);
            const auto second = Tokens(client, kBatch);
            // The side that goes first changes every round, so that drift in the machine's speed
            // does not favour one of them; six rounds give three of each order.
            if (round++ % 2 == 0) {
                synchronous.Add(Synchronous(created.config, first));
                asynchronous.Add(Asynchronous(created.config, second));
            } else {
                asynchronous.Add(Asynchronous(created.config, first));
                synchronous.Add(Synchronous(created.config, second));
            }
        }
        // AddReplayRoundTripRows looks these counters up by name.
        state.counters["sync_per_s"] = synchronous.Median();
        state.counters["async_per_s"] = asynchronous.Median();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

}  // namespace

void RegisterReplayRoundTripBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_ReplayRoundTrip", BM_ReplayRoundTrip)
        ->Arg(0)
        ->Arg(2)
        ->Arg(20)
        ->Iterations(options.quick ? 1 : 6)
        ->Unit(benchmark::kMillisecond);
}

void AddReplayRoundTripRows(const RunCollector& runs, Table& table) {
    bool first = true;
    // The same one-way delays as the Arg values at registration; one without a successful run is
    // passed over.
    for (const int oneWay : {0, 2, 20}) {
        const auto* run = runs.Find("BM_ReplayRoundTrip/" + std::to_string(oneWay));
        if (run == nullptr) {
            continue;
        }
        // The heading waits for the first run found, so that a filtered suite shows no empty
        // section.
        if (first) {
            table.Section(
                "Kerberos accepts per second on one thread, Redis store a round trip away "
                "(64 at a time)",
                {"", "StepAsync", "Step", "ratio"});
            first = false;
        }
        const double async = run->counters.at("async_per_s").value;
        const double sync = run->counters.at("sync_per_s").value;
        // The argument is the delay one way, so 20 is shown as a round trip of 40 ms.
        table.Add({"round trip " + std::to_string(2 * oneWay) + " ms", FormatRate(async),
                   FormatRate(sync), FormatRatio(async / sync)});
    }
}

}  // namespace negauth::bench
