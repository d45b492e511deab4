#include "bench/RunCollector.h"

namespace negauth::bench {

bool RunCollector::ReportContext(const Context& context) {
    cpus_ = context.cpu_info.num_cpus;
    return true;
}

void RunCollector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // With --benchmark_repetitions the median stands for a benchmark; it comes after the
        // repetitions themselves.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type != Run::RT_Iteration && !median) {
            continue;
        }
        if (run.error_occurred) {
            errors_.push_back(run.benchmark_name() + ": " + run.error_message);
            continue;
        }
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
            name += "/" + run.run_name.args;
        }
        runs_.insert_or_assign({name, static_cast<int>(run.threads)}, run);
    }
}

const RunCollector::Run* RunCollector::Find(const std::string& name, int threads) const {
    const auto found = runs_.find({name, threads});
    return found == runs_.end() ? nullptr : &found->second;
}

}  // namespace negauth::bench
