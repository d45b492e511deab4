#include "replay/InProcessReplayStore.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace negauth::replay {
namespace {

constexpr std::size_t kFirstSlots = 256;
// A generation grows (and so rehashes under its shard's lock) only up to this; a faster rate
// opens more generations instead.
constexpr std::size_t kLargestSlots = std::size_t{1} << 14;

std::uint64_t HashOf(const std::array<std::uint8_t, 16>& key) {
    // The tag is a SHA-256: any eight of its bytes are as good a hash as any.
    std::uint64_t hash = 0;
    std::memcpy(&hash, key.data(), sizeof hash);
    return hash;
}

// Slots for `tags` at most three quarters full.
std::size_t SlotsFor(std::size_t tags) {
    return std::clamp(std::bit_ceil(tags + tags / 3 + 1), kFirstSlots, kLargestSlots);
}

}  // namespace

InProcessReplayStore::InProcessReplayStore(std::uint64_t capacity) : capacity_(capacity) {}

void InProcessReplayStore::AtLeast(std::uint64_t capacity) {
    std::uint64_t held = capacity_.load(std::memory_order_relaxed);
    while (held < capacity &&
           !capacity_.compare_exchange_weak(held, capacity, std::memory_order_relaxed)) {
    }
}

InProcessReplayStore::Slot* InProcessReplayStore::Find(Generation& generation,
                                                       const std::array<std::uint8_t, 16>& key,
                                                       std::uint64_t hash) {
    const std::size_t mask = generation.slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = generation.slots[i];
        if (slot.expiresAt == 0) {
            return nullptr;
        }
        if (slot.key == key) {
            return &slot;
        }
    }
}

void InProcessReplayStore::Insert(Generation& generation, const Slot& slot, std::uint64_t hash) {
    const std::size_t mask = generation.slots.size() - 1;
    std::size_t i = hash & mask;
    while (generation.slots[i].expiresAt != 0) {
        i = (i + 1) & mask;
    }
    generation.slots[i] = slot;
    ++generation.used;
}

void InProcessReplayStore::DropExpired(Shard& shard, Clock::time_point now,
                                       std::deque<Generation>& gone) {
    while (!shard.generations.empty() && shard.generations.front().lastExpiry <= now) {
        size_.fetch_sub(shard.generations.front().used, std::memory_order_relaxed);
        gone.push_back(std::move(shard.generations.front()));
        shard.generations.pop_front();
    }
}

void InProcessReplayStore::Grow(Generation& generation) {
    std::vector<Slot> old(generation.slots.size() * 2);
    old.swap(generation.slots);
    generation.used = 0;
    for (const Slot& slot : old) {
        if (slot.expiresAt != 0) {
            Insert(generation, slot, HashOf(slot.key));
        }
    }
}

Recorded InProcessReplayStore::Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                      std::string& why) {
    std::array<std::uint8_t, 16> key;
    std::memcpy(key.data(), tag.data(), key.size());
    const std::uint64_t hash = HashOf(key);
    // A byte the slot does not keep picks the shard, so that a shard's tables use every bit of
    // the hash.
    Shard& shard = shards_[tag[31] % shards_.size()];
    const Clock::time_point now = Clock::now();
    const Clock::time_point expiry = now + lifetime;
    const Clock::duration stretch =
        std::max<Clock::duration>(lifetime / 4, std::chrono::milliseconds(1));
    // Freed once the lock is let go (declared first, so destroyed last).
    std::deque<Generation> gone;
    if (Size() >= Capacity()) {
        // Other shards may hold generations that have expired since they were last asked.
        for (Shard& other : shards_) {
            if (&other != &shard && other.lock.try_lock()) {
                const std::lock_guard<std::mutex> held(other.lock, std::adopt_lock);
                DropExpired(other, now, gone);
            }
        }
    }
    std::unique_lock<std::mutex> lock(shard.lock);
    DropExpired(shard, now, gone);
    for (auto generation = shard.generations.rbegin(); generation != shard.generations.rend();
         ++generation) {
        // An expired copy in an older generation is no replay; a newer one may still be live.
        if (const Slot* slot = Find(*generation, key, hash);
            slot != nullptr && slot->expiresAt > now.time_since_epoch().count()) {
            return Recorded::Replayed;
        }
    }
    if (size_.load(std::memory_order_relaxed) >= capacity_.load(std::memory_order_relaxed)) {
        lock.unlock();
        why = "replay store full: " + std::to_string(Capacity()) +
              " tags in this process's memory (raise the capacity)";
        return Recorded::Full;
    }
    Generation* current = shard.generations.empty() ? nullptr : &shard.generations.back();
    const bool crowded = current != nullptr && (current->used + 1) * 4 > current->slots.size() * 3;
    if (current == nullptr || now - current->opened >= stretch ||
        (crowded && current->slots.size() >= kLargestSlots)) {
        // Sized for the tags of the stretch before, so that a steady rate never grows it.
        const std::size_t expected = current == nullptr ? 0 : current->used;
        current = &shard.generations.emplace_back();
        current->slots.resize(SlotsFor(expected));
        current->opened = now;
        current->lastExpiry = expiry;
    } else if (crowded) {
        Grow(*current);
    }
    Insert(*current, {key, expiry.time_since_epoch().count()}, hash);
    current->lastExpiry = std::max(current->lastExpiry, expiry);
    size_.fetch_add(1, std::memory_order_relaxed);
    return Recorded::Fresh;
}

}  // namespace negauth::replay
