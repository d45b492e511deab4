// Replay tags kept in this process's memory: the store of a host that accepts in one process,
// and every guard's first level. Spread over many locks, so that threads that accept at once
// seldom wait for each other.
//
// Each shard keeps its tags in generations: flat tables, one per stretch of time (a quarter of
// the tags' lifetime), each filled while it is the newest. A generation whose every tag has
// expired goes whole, its table freed after the lock is let go: no sweep walks the tags, and no
// check waits for one. A new generation is sized for as many tags as the one before it held, so
// that a steady rate never grows a table under the lock. At `capacity` tags (the expired ones of
// generations not yet gone included) the store is full: a tag is then refused, never one dropped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "replay/ReplayStore.h"

namespace negauth::replay {

class InProcessReplayStore final : public ReplayStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kDefaultCapacity = std::uint64_t{1} << 22;

    explicit InProcessReplayStore(std::uint64_t capacity = kDefaultCapacity);

    // Raises the capacity to `capacity` tags, never lowers it: every configuration of the
    // process shares one store.
    void AtLeast(std::uint64_t capacity);
    std::uint64_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }
    // Tags held, the expired ones of generations not yet gone included.
    std::uint64_t Size() const { return size_.load(std::memory_order_relaxed); }

    Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                    std::string& why) override;

private:
    struct Slot {
        std::array<std::uint8_t, 16> key;
        Clock::rep expiresAt;  // 0: never used
    };
    struct Generation {
        std::vector<Slot> slots;  // a power of two long, at most three quarters used
        std::size_t used = 0;
        Clock::time_point opened;
        Clock::time_point lastExpiry;
    };
    struct alignas(64) Shard {
        std::mutex lock;
        std::deque<Generation> generations;  // oldest first
    };

    static Slot* Find(Generation& generation, const std::array<std::uint8_t, 16>& key,
                      std::uint64_t hash);
    static void Insert(Generation& generation, const Slot& slot, std::uint64_t hash);
    // Moves the shard's generations that hold no live tag any more to `gone`, to be freed once
    // the lock is let go. The shard's lock is held.
    void DropExpired(Shard& shard, Clock::time_point now, std::deque<Generation>& gone);
    // Twice the slots, the tags rehashed.
    static void Grow(Generation& generation);

    std::atomic<std::uint64_t> capacity_;
    std::atomic<std::uint64_t> size_{0};
    std::array<Shard, 64> shards_;
};

}  // namespace negauth::replay
