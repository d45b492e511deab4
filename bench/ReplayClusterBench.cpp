// The Redis replay store over a Redis Cluster: tags recorded per second by four stores (four
// hosts, each its own connections and thread) keeping 256 checks in flight each, against a
// cluster of one master and one of three, on loopback, in turn. One Redis serves its commands on
// one thread, so the masters' share of the load is what the cluster buys.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRealm.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "harness/RedisCluster.h"
#include "replay/RedisClusterReplayStore.h"

namespace negauth::bench {
namespace {

using namespace std::chrono_literals;
using replay::RedisClusterReplayStore;

constexpr int kHosts = 4;
constexpr int kInFlight = 256;
// Tags per host and round: whole halves of the window.
constexpr std::uint64_t kPerHost = 400 * (kInFlight / 2);
constexpr std::uint64_t kPerHostQuick = 16 * (kInFlight / 2);

struct Farm {
    std::unique_ptr<harness::RedisCluster> cluster;
    std::vector<std::unique_ptr<RedisClusterReplayStore>> hosts;
};

Farm StartFarm(int masters) {
    Farm farm;
    farm.cluster = std::make_unique<harness::RedisCluster>(
        BenchRealm().Path("bench-cluster-" + std::to_string(masters)), masters);
    for (int i = 0; i < kHosts; ++i) {
        std::unique_ptr<RedisClusterReplayStore> store;
        std::string why;
        if (!RedisClusterReplayStore::Create(farm.cluster->Addresses(), {}, "bench:",
                                             {1000ms, 1000ms, 200ms, 400ms, 0ms}, store, why)) {
            throw std::runtime_error(why);
        }
        farm.hosts.push_back(std::move(store));
    }
    return farm;
}

// Tags per second of all hosts at once, each recording `perHost` new tags numbered from `first`.
double Round(Farm& farm, std::uint64_t first, std::uint64_t perHost) {
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int h = 0; h < kHosts; ++h) {
        threads.emplace_back([&, h] {
            std::mutex lock;
            std::condition_variable room;
            int inFlight = 0;
            const auto done = [&](replay::Recorded answer, std::string) {
                if (answer != replay::Recorded::Fresh) {
                    failed = true;
                }
                std::lock_guard<std::mutex> guard(lock);
                // The asker is woken once half the window is free, not for every answer.
                if (--inFlight == kInFlight / 2 || inFlight == 0) {
                    room.notify_one();
                }
            };
            for (std::uint64_t n = 0; n < perHost;) {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    room.wait(guard, [&] { return inFlight <= kInFlight / 2; });
                    inFlight += kInFlight / 2;
                }
                for (int k = 0; k < kInFlight / 2; ++k, ++n) {
                    replay::ReplayTag tag{};
                    const std::uint64_t number =
                        first + static_cast<std::uint64_t>(h) * perHost + n;
                    for (int i = 0; i < 8; ++i) {
                        tag[i] = static_cast<std::uint8_t>(number >> (8 * i));
                    }
                    farm.hosts[h]->RecordAsync(tag, 60s, done);
                }
            }
            std::unique_lock<std::mutex> guard(lock);
            room.wait(guard, [&] { return inFlight == 0; });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed) {
        throw std::runtime_error("a new tag was not recorded");
    }
    return 1e9 * static_cast<double>(kHosts * perHost) / NanosecondsBetween(start, Clock::now());
}

void BM_ReplayCluster(benchmark::State& state, bool quick) {
    try {
        Farm one = StartFarm(1);
        Farm three = StartFarm(3);
        const std::uint64_t perHost = quick ? kPerHostQuick : kPerHost;
        Samples oneMaster;
        Samples threeMasters;
        std::uint64_t first = 0;
        int round = 0;
        for (auto _ : state) {
            const auto measure = [&](Farm& farm, Samples& samples) {
                samples.Add(Round(farm, first, perHost));
                first += kHosts * perHost;
            };
            if (round++ % 2 == 0) {
                measure(one, oneMaster);
                measure(three, threeMasters);
            } else {
                measure(three, threeMasters);
                measure(one, oneMaster);
            }
        }
        state.counters["one_per_s"] = oneMaster.Median();
        state.counters["three_per_s"] = threeMasters.Median();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

}  // namespace

void RegisterReplayClusterBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_ReplayCluster", BM_ReplayCluster, options.quick)
        ->Iterations(options.quick ? 1 : 6)
        ->Unit(benchmark::kMillisecond);
}

void AddReplayClusterRows(const RunCollector& runs, Table& table) {
    const auto* run = runs.Find("BM_ReplayCluster");
    if (run == nullptr) {
        return;
    }
    table.Section(
        "Tags recorded per second by 4 hosts over a Redis Cluster (loopback, 256 in "
        "flight each)",
        {"", "3 masters", "1 master", "ratio"});
    const double three = run->counters.at("three_per_s").value;
    const double one = run->counters.at("one_per_s").value;
    table.Add({"SET NX, new tags", FormatRate(three), FormatRate(one), FormatRatio(three / one)});
}

}  // namespace negauth::bench
