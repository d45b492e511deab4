// Fails the Nth allocation made while armed: both the scripted double's LocalAlloc and the C++
// heap (operator new) of the test binary count. The double's own bookkeeping runs suspended, so
// only the library's allocations are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace negauth::testing {

class AllocationFaults {
public:
    // Counting starts at zero; the allocation whose number is `n` (1-based) fails.
    static void FailNth(std::int64_t n);
    // Counts without failing anything.
    static void Count();
    static void Disarm();
    // Allocations counted since the last FailNth or Count.
    static std::int64_t Counted();
    // Whether the armed failure has been handed out.
    static bool Triggered();

    // Called by every counted allocation: true when this one must fail.
    static bool NextShouldFail();

    // Watches the C++ heap's release of one block: when `block` is freed, whether its first
    // `bytes` were all zero is kept for WatchedReleaseWiped, which answers nullopt until then.
    static void WatchRelease(const void* block, std::size_t bytes);
    static std::optional<bool> WatchedReleaseWiped();
    // Called by every release of the C++ heap.
    static void NoteRelease(const void* block);

    // Allocations on this thread in its scope are neither counted nor failed.
    class Suspend {
    public:
        Suspend();
        ~Suspend();
        Suspend(const Suspend&) = delete;
        Suspend& operator=(const Suspend&) = delete;
    };
};

// Runs `exchange` with allocation number 1, 2, ... failing, until a run reaches its end without
// meeting the failure. `prepare` (scripting) and `check` (assertions) run unarmed before and
// after each run. Returns how many runs met a failure.
template <typename Prepare, typename Exchange, typename Check>
int SweepAllocationFailures(Prepare&& prepare, Exchange&& exchange, Check&& check) {
    for (std::int64_t n = 1;; ++n) {
        prepare();
        AllocationFaults::FailNth(n);
        exchange();
        const bool met = AllocationFaults::Triggered();
        AllocationFaults::Disarm();
        check();
        if (!met) {
            return static_cast<int>(n - 1);
        }
    }
}

}  // namespace negauth::testing
