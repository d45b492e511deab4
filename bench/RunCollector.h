// A reporter that keeps every run instead of printing it, so that the whole suite can be shown
// as one table of ratios once the last benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace negauth::bench {

class RunCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

    // The run of that name ("BM_Encode/2048", "BM_Throughput/threads:4"), or null.
    const Run* Find(const std::string& name) const;
    // Runs that reported an error, with their messages.
    const std::vector<std::string>& Errors() const { return errors_; }
    int Cpus() const { return cpus_; }

private:
    std::map<std::string, Run> runs_;
    std::vector<std::string> errors_;
    int cpus_ = 0;
};

}  // namespace negauth::bench
