// Timing for comparisons whose two sides run in alternation: each side's median over the same
// stretch of the run, so that drift (a growing replay cache, a changing clock) falls on both.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace negauth::bench {

class Samples {
public:
    void Add(double nanoseconds) { values_.push_back(nanoseconds); }
    double Median() {
        if (values_.empty()) {
            return 0;
        }
        const auto middle = values_.begin() + static_cast<std::ptrdiff_t>(values_.size() / 2);
        std::nth_element(values_.begin(), middle, values_.end());
        return *middle;
    }

private:
    std::vector<double> values_;
};

using Clock = std::chrono::steady_clock;

inline double NanosecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::nano>(end - start).count();
}

}  // namespace negauth::bench
