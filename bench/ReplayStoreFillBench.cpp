// The replay stores as their lifetime asks: each filled to 90 % of its capacity with tags that
// outlive the run (how many it refused, which must be none; the longest single check, which
// shows any pause under a lock), and the in-process store churning tags of a one-second lifetime
// for a few seconds (the longest check shows how expired tags go: a sweep, or generations freed
// outside the lock). One thread; the stores alone, without Kerberos.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchRealm.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "replay/InProcessReplayStore.h"
#include "replay/SharedFileReplayStore.h"

namespace negauth::bench {
namespace {

using namespace std::chrono_literals;
using replay::Recorded;
using replay::ReplayTag;

// As SHA-256s are spread.
ReplayTag SpreadTag(std::uint64_t n) {
    // Every 8-byte word is mixed from a counter of its own: with 32-byte tags, n = 0 takes 1 to 4
    // and n = 1 takes 5 to 8. Multiplying by an odd constant and xoring with a right shift can
    // both be undone, so different counters give different words and no two n share a tag. The
    // tag's size must be a multiple of 8, or the last memcpy would write past its end.
    ReplayTag tag{};
    for (std::size_t i = 0; i < tag.size(); i += 8) {
        std::uint64_t z = (n * 4 + i / 8 + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(tag.data() + i, &z, sizeof z);
    }
    return tag;
}

// The second field of statm is the resident set in pages; the first is read only to get past it.
// 1,000 pages of 4,096 bytes give 4,096,000. If the file cannot be read, the result is 0.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// `longestNs` takes in every check, while `times` holds a sample of them for the median, so a
// single long pause is not missed.
struct Fill {
    std::uint64_t refused = 0;
    double longestNs = 0;
    Samples times;
};

Fill FillWith(replay::ReplayStore& store, std::uint64_t first, std::uint64_t count,
              std::chrono::milliseconds lifetime) {
    Fill fill;
    std::string why;
    for (std::uint64_t n = first; n < first + count; ++n) {
        const ReplayTag tag = SpreadTag(n);
        // The tag is made before the clock starts, so that only Record is timed.
        const auto start = Clock::now();
        const Recorded answer = store.Record(tag, lifetime, why);
        const double took = NanosecondsBetween(start, Clock::now());
        // Whatever is not Fresh counts as refused, a repeated tag included, so callers must pass
        // numbers this store has not yet been given.
        fill.refused += answer == Recorded::Fresh ? 0 : 1;
        fill.longestNs = std::max(fill.longestNs, took);
        // One time in 64 is enough for a median and keeps the samples few: about 59,000 for the
        // full fill of 3,774,873 tags.
        if (n % 64 == 0) {
            fill.times.Add(took);
        }
    }
    return fill;
}

void BM_ReplayStoreFill(benchmark::State& state, bool quick) {
    try {
        // 65,536 or 4,194,304 tags. Only the shared-file store is opened with this capacity; the
        // in-process store is built with its defaults and given the same number of tags.
        const std::uint64_t capacity = quick ? (1u << 16) : (std::uint64_t{1} << 22);
        const std::uint64_t ninety = capacity * 9 / 10;
        for (auto _ : state) {
            const double before = ResidentBytes();
            double perTag = 0;
            Fill memory;
            {
                replay::InProcessReplayStore store;
                memory = FillWith(store, 0, ninety, 11min);
                // Measured while the store is still alive, since the end of this block frees it.
                perTag = (ResidentBytes() - before) / static_cast<double>(ninety);
            }
            // The file is removed before it is opened, because the tag numbers are the same in
            // every run and a table left behind could still hold them, which would show as
            // refusals.
            const std::string path = BenchRealm().Path("fill-table");
            ::unlink(path.c_str());
            std::unique_ptr<replay::SharedFileReplayStore> file;
            std::string why;
            if (!replay::SharedFileReplayStore::Open(path, capacity, file, why)) {
                throw std::runtime_error(why);
            }
            Fill shared = FillWith(*file, 1'000'000'000, ninety, 11min);
            file.reset();
            ::unlink(path.c_str());

            // Tags of one second, at the rate one thread records them, for a few seconds.
            Fill churn;
            std::uint64_t churned = 0;
            {
                // A new store, so that the tags of the long fill have no part in the churn.
                replay::InProcessReplayStore store;
                const auto end = Clock::now() + (quick ? 300ms : 3s);
                std::uint64_t n = 2'000'000'000;
                while (Clock::now() < end) {
                    // The end is looked at only between rounds of 10,000 tags, so the churn can
                    // run over by up to one round. The numbers go on from round to round, so no
                    // tag repeats.
                    Fill round = FillWith(store, n, 10'000, 1s);
                    n += 10'000;
                    churned += 10'000;
                    churn.refused += round.refused;
                    churn.longestNs = std::max(churn.longestNs, round.longestNs);
                    // One median per round, so churn_median_ns is a median of medians, while the
                    // longest check is taken over all of them.
                    churn.times.Add(round.times.Median());
                }
            }
            state.counters["capacity"] = static_cast<double>(capacity);
            state.counters["memory_refused"] = static_cast<double>(memory.refused);
            state.counters["memory_longest_ns"] = memory.longestNs;
            state.counters["memory_median_ns"] = memory.times.Median();
            state.counters["memory_bytes_per_tag"] = perTag;
            state.counters["file_refused"] = static_cast<double>(shared.refused);
            state.counters["file_longest_ns"] = shared.longestNs;
            state.counters["file_median_ns"] = shared.times.Median();
            state.counters["churn_tags"] = static_cast<double>(churned);
            state.counters["churn_refused"] = static_cast<double>(churn.refused);
            state.counters["churn_longest_ns"] = churn.longestNs;
            state.counters["churn_median_ns"] = churn.times.Median();
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

}  // namespace

// One iteration, because the loop assigns its counters instead of adding to them: a second pass
// would replace the first one's figures.
void RegisterReplayStoreBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_ReplayStoreFill", BM_ReplayStoreFill, options.quick)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void AddReplayStoreRows(const RunCollector& runs, Table& table) {
    const auto* run = runs.Find("BM_ReplayStoreFill");
    if (run == nullptr) {
        return;
    }
    // `at` throws for a name that is not there, so the names used below must match those
    // BM_ReplayStoreFill sets.
    const auto counter = [&](const char* name) { return run->counters.at(name).value; };
    table.Section("Replay stores filled to 90 % of " + FormatCount(counter("capacity")) +
                      " tags (11-minute lifetime), one thread",
                  {"", "refused / longest", "median check", "longest / median"});
    // The prefix selects a store's counters: "memory" and "_longest_ns" make "memory_longest_ns".
    for (const auto& [label, prefix] : {std::pair{"in-process store", std::string("memory")},
                                        std::pair{"shared-file store", std::string("file")}}) {
        const double longest = counter((prefix + "_longest_ns").c_str());
        const double median = counter((prefix + "_median_ns").c_str());
        // The first column serves two kinds of figure, the refused count in this row and the
        // longest check in the next.
        table.Add({std::string(label) + ": tags refused",
                   FormatCount(counter((prefix + "_refused").c_str())), "", ""});
        table.Add({"  longest check while filling", FormatTime(longest), FormatTime(median),
                   FormatRatio(longest / median)});
    }
    table.Add({"in-process store: resident memory per tag",
               FormatBytes(counter("memory_bytes_per_tag")), "", ""});
    // The ratio shows how far the worst check, such as one that met expired tags being cleared,
    // stands above a usual one.
    table.Add({"in-process store, 1 s tags churned (" + FormatCount(counter("churn_tags")) +
                   "): longest check",
               FormatTime(counter("churn_longest_ns")), FormatTime(counter("churn_median_ns")),
               FormatRatio(counter("churn_longest_ns") / counter("churn_median_ns"))});
}

}  // namespace negauth::bench
