// A reporter that keeps every run instead of printing it, so that the whole suite can be shown
// as one table of ratios once the last benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace negauth::bench {

class RunCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

    // The successful run of a benchmark by its name and arguments ("BM_Encode/2048") and thread
    // count, whatever iteration or time settings it ran with (the median of its repetitions
    // when it was repeated); null if there is none.
    const Run* Find(const std::string& name, int threads = 1) const;
    // Runs that reported an error, with their messages.
    const std::vector<std::string>& Errors() const { return errors_; }
    int Cpus() const { return cpus_; }

private:
    std::map<std::pair<std::string, int>, Run> runs_;
    std::vector<std::string> errors_;
    int cpus_ = 0;
};

}  // namespace negauth::bench
