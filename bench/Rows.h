// The benchmark files: each registers its benchmarks and turns their runs into rows of the
// table.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bench/RunCollector.h"
#include "bench/Table.h"

namespace negauth::bench {

struct Options {
    // --quick divides every fixed iteration count and shortens timed runs: a check that the
    // suite runs, not a measurement.
    bool quick = false;
    std::int64_t Scaled(std::int64_t iterations) const {
        return quick ? std::max<std::int64_t>(1, iterations / 100) : iterations;
    }
};

void RegisterBase64Benchmarks(const Options& options);
void AddBase64Rows(const RunCollector& runs, Table& table);

void RegisterExchangeBenchmarks(const Options& options);
void AddExchangeRows(const RunCollector& runs, Table& table);

void RegisterThroughputBenchmarks(const Options& options);
void AddThroughputRows(const RunCollector& runs, Table& table);

void RegisterReplayBenchmarks(const Options& options);
void AddReplayRows(const RunCollector& runs, Table& table);

void RegisterKeytabOrderBenchmarks(const Options& options);
void AddKeytabOrderRows(const RunCollector& runs, Table& table);

void RegisterReplayStoreBenchmarks(const Options& options);
void AddReplayStoreRows(const RunCollector& runs, Table& table);

void RegisterReplayRoundTripBenchmarks(const Options& options);
void AddReplayRoundTripRows(const RunCollector& runs, Table& table);

void RegisterReplayClusterBenchmarks(const Options& options);
void AddReplayClusterRows(const RunCollector& runs, Table& table);

void RegisterAllocationBenchmarks(const Options& options);
void AddAllocationRows(const RunCollector& runs, Table& table);

void RegisterNtlmMemoryBenchmarks(const Options& options);
void AddNtlmMemoryRows(const RunCollector& runs, Table& table);

}  // namespace negauth::bench
