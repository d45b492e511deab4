#include "bench/RunCollector.h"

namespace negauth::bench {

bool RunCollector::ReportContext(const Context& context) {
    cpus_ = context.cpu_info.num_cpus;
    return true;
}

void RunCollector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) {
            continue;
        }
        const std::string name = run.benchmark_name();
        if (run.error_occurred) {
            errors_.push_back(name + ": " + run.error_message);
        }
        runs_.insert_or_assign(name, run);
    }
}

const RunCollector::Run* RunCollector::Find(const std::string& name) const {
    const auto found = runs_.find(name);
    return found == runs_.end() || found->second.error_occurred ? nullptr : &found->second;
}

}  // namespace negauth::bench
