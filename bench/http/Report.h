// The HTTP benchmark's one table: every server's medians at every concurrency, and each host's
// ratios to each Apache, taken round by round (the two ran seconds apart) and then their median.
#pragma once

#include <ostream>

#include "bench/http/Results.h"

namespace negauth::bench::http {

void PrintReport(const Results& results, std::ostream& out);

}  // namespace negauth::bench::http
