// The shared replay store's file: a header at its start, then from kSharedFileSlotsOffset a
// table of slots. Everything in it but the magic, version, slot size and slot count (checked on
// opening) is taken as it comes, and every index is reduced modulo the slot count before use.
#pragma once

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace negauth::replay {

inline constexpr std::array<char, 8> kSharedFileMagic = {'N', 'E', 'G', 'R', 'E', 'P', 'L', 'Y'};
// 2: two buckets per tag (1 had a window of slots).
inline constexpr std::uint32_t kSharedFileVersion = 2;
inline constexpr std::size_t kSharedFileSlotsOffset = 4096;

struct SharedFileHeader {
    std::array<char, 8> magic;
    std::uint32_t version;
    std::uint32_t slotSize;
    std::uint64_t slotCount;
    // The boot that last initialised the lock: a lock held when the machine went down is held
    // by nobody after it comes back, but no thread's exit will ever release it.
    std::array<char, 40> bootId;
    pthread_mutex_t lock;  // process-shared and robust
};
static_assert(sizeof(SharedFileHeader) <= kSharedFileSlotsOffset);

// A tag's first 16 bytes: a SHA-256 cut to 128 bits still takes about 2^64 tags before two
// agree, and two that agree only cost a false refusal, never a replay let through.
struct SharedFileSlot {
    std::array<std::uint8_t, 16> tag;
    // Wall-clock milliseconds since 1970, since the file outlives a reboot and a monotonic clock
    // does not; 0 for a slot never used. A clock set back keeps tags longer (a false refusal at
    // worst); one set forward ends them sooner, as it moves Kerberos's own window of skew.
    std::int64_t expiresAt;
};

}  // namespace negauth::replay
