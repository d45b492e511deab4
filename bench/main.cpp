// Runs every benchmark, then prints one table: each figure of the library beside the raw
// dependency's, measured in the same run, and their ratio. Google Benchmark's own flags work
// (--benchmark_filter, --benchmark_out=FILE --benchmark_out_format=json for the raw data).
#include <benchmark/benchmark.h>

#include <iostream>

#include "bench/Rows.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    negauth::bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    benchmark::Shutdown();

    negauth::bench::Table table;
    negauth::bench::AddBase64Rows(runs, table);
    std::cout << "negauth benchmarks on " << runs.Cpus()
              << " CPUs; ratio = library / raw, both measured in this run\n";
    table.Print(std::cout);
    for (const auto& error : runs.Errors()) {
        std::cerr << "benchmark failed: " << error << '\n';
    }
    return runs.Errors().empty() ? 0 : 1;
}
