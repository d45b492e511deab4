// The memory mode: the host's resident memory (its process and any children) over many
// authenticated requests, sampled after every batch, to show that it stays flat.
#pragma once

#include "bench/http/BenchOptions.h"

namespace negauth::bench::http {

// 0 when every request was served.
int RunMemoryProfile(const BenchOptions& options);

}  // namespace negauth::bench::http
