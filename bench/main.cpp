// Runs every benchmark, then prints one table: each figure of the library beside the raw
// dependency's, measured in the same run, and their ratio. Google Benchmark's own flags work
// (--benchmark_filter=REGEX, --benchmark_out=FILE --benchmark_out_format=json for the raw
// data); --quick runs everything briefly, to check that the suite works.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <vector>

#include "bench/Rows.h"

int main(int argc, char** argv) {
    negauth::bench::Options options;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 2;
    }
    negauth::bench::RegisterExchangeBenchmarks(options);
    negauth::bench::RegisterReplayBenchmarks(options);
    negauth::bench::RegisterKeytabOrderBenchmarks(options);
    negauth::bench::RegisterReplayStoreBenchmarks(options);
    negauth::bench::RegisterReplayRoundTripBenchmarks(options);
    negauth::bench::RegisterReplayClusterBenchmarks(options);
    negauth::bench::RegisterThroughputBenchmarks(options);
    negauth::bench::RegisterAllocationBenchmarks(options);
    negauth::bench::RegisterBase64Benchmarks(options);
    // Last: it points gss-ntlmssp at user files of its own.
    negauth::bench::RegisterNtlmMemoryBenchmarks(options);

    negauth::bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    benchmark::Shutdown();

    negauth::bench::Table table;
    negauth::bench::AddExchangeRows(runs, table);
    negauth::bench::AddReplayRows(runs, table);
    negauth::bench::AddKeytabOrderRows(runs, table);
    negauth::bench::AddReplayStoreRows(runs, table);
    negauth::bench::AddReplayRoundTripRows(runs, table);
    negauth::bench::AddReplayClusterRows(runs, table);
    negauth::bench::AddThroughputRows(runs, table);
    negauth::bench::AddAllocationRows(runs, table);
    negauth::bench::AddBase64Rows(runs, table);
    negauth::bench::AddNtlmMemoryRows(runs, table);
    std::cout << "negauth benchmarks on " << runs.Cpus()
              << " CPUs; each ratio is the library's figure over the raw dependency's, both "
                 "measured in this run\n";
    table.Print(std::cout);
    for (const auto& error : runs.Errors()) {
        std::cerr << "benchmark failed: " << error << '\n';
    }
    return runs.Errors().empty() ? 0 : 1;
}
