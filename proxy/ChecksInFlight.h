// The Negotiate legs whose replay check a store has still to answer. Each answer is posted to
// the event loop of its connection, from the store's thread: the process waits for the last one
// before its loops go, so that none is posted to a loop that is no more.
#pragma once

#include <atomic>
#include <cstddef>

namespace negauth::proxy {

class ChecksInFlight {
public:
    void Began() noexcept { count.fetch_add(1, std::memory_order_relaxed); }
    // Once the answer is posted, or handed to the connection that asked when it came at once.
    void Ended() noexcept {
        if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            count.notify_all();
        }
    }
    // Blocks until every check begun has ended: the store answers each within its deadlines.
    void AwaitNone() const noexcept {
        for (std::size_t left = count.load(std::memory_order_acquire); left != 0;
             left = count.load(std::memory_order_acquire)) {
            count.wait(left, std::memory_order_acquire);
        }
    }

private:
    std::atomic<std::size_t> count{0};
};

}  // namespace negauth::proxy
