// The throwaway realm the exchange benchmarks run in: started on first use, with the library's
// process-wide acceptor credential acquired in it, and kept until the process ends.
#pragma once

#include "tests/integration/support/TestRealm.h"

namespace negauth::bench {

integration::TestRealm& BenchRealm();

}  // namespace negauth::bench
