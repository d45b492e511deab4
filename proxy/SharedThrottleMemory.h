// The guessing limit's memory for --workers: an anonymous shared mapping the parent makes before
// it starts the workers, so that every worker (and a restarted one) inherits the same tables
// through fork and no file or name outside the processes can reach them. The lock is a robust
// process-shared mutex: a worker that dies holding it leaves the others a lock they can take.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/ThrottleMemory.h"

namespace negauth::proxy {

class SharedThrottleMemory final : public ThrottleMemory {
public:
    // Raises std::system_error when the mapping or its lock cannot be made.
    explicit SharedThrottleMemory(std::size_t words);
    ~SharedThrottleMemory() override;
    SharedThrottleMemory(const SharedThrottleMemory&) = delete;
    SharedThrottleMemory& operator=(const SharedThrottleMemory&) = delete;

    std::span<std::uint64_t> Words() override;
    void Lock() override;
    void Unlock() override;

private:
    struct Region;
    Region* region = nullptr;
    std::size_t bytes = 0;
    std::size_t words = 0;
};

}  // namespace negauth::proxy
