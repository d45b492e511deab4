// Replay tags kept in this process's memory, for a host that accepts in one process. Spread over
// a few locks, so that threads that accept at once seldom wait for each other.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "replay/ReplayStore.h"

namespace negauth::replay {

class InProcessReplayStore final : public ReplayStore {
public:
    using Clock = std::chrono::steady_clock;

    Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                    std::string& why) override;

private:
    struct TagHash {
        std::size_t operator()(const ReplayTag& tag) const noexcept;
    };
    struct Shard {
        std::mutex lock;
        std::unordered_map<ReplayTag, Clock::time_point, TagHash> expiries;
        // Expired tags are dropped all at once, at most once a second, so that the table holds
        // about a lifetime's worth of tags.
        Clock::time_point nextSweep{};
    };
    std::array<Shard, 16> shards_;
};

}  // namespace negauth::replay
