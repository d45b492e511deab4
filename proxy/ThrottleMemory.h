// Where the Basic guessing limit keeps its counts, and the lock over them: the process's own
// memory, or memory that every worker process maps, so that a guesser spreading its guesses over
// the workers still gets one budget.
#pragma once

#include <cstdint>
#include <span>

namespace negauth::proxy {

class ThrottleMemory {
public:
    virtual ~ThrottleMemory() = default;

    // Zeroed when first handed out; the throttle lays its tables out in it.
    virtual std::span<std::uint64_t> Words() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

}  // namespace negauth::proxy
