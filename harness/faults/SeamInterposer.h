// The real backend's functions seen from the library's side, for the binaries that count the
// library's allocations (the fault sweep, the benchmarks). The build wraps them at link time
// (negauth_interpose_seam in harness/faults/Interposer.cmake), so that:
// - LocalAlloc is one of the library's allocations: it is counted by AllocationFaults and made
//   to fail when its number comes up, as operator new is. Its block comes from malloc, which
//   AllocationFaults does not see otherwise.
// - An allocation counted while a backend function runs is the backend's share, kept apart from
//   what the classes allocate themselves. GSS-API's and PAM's own mallocs are never counted:
//   only operator new and LocalAlloc are.
#pragma once

#include <cstdint>

namespace negauth::testing {

class SeamInterposer {
public:
    // Counted allocations made inside backend functions since the last reset, on any thread.
    static std::int64_t BackendAllocations();
    static void ResetBackendAllocations();
};

}  // namespace negauth::testing
