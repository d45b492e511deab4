#include "replay/InProcessReplayStore.h"

#include <cstring>
#include <iterator>

namespace negauth::replay {

std::size_t InProcessReplayStore::TagHash::operator()(const ReplayTag& tag) const noexcept {
    // The tag is a SHA-256: any eight of its bytes are as good a hash as any.
    std::size_t value = 0;
    std::memcpy(&value, tag.data() + 8, sizeof value);
    return value;
}

Recorded InProcessReplayStore::Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                      std::string& /*why*/) {
    Shard& shard = shards_[tag[0] % shards_.size()];
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(shard.lock);
    if (now >= shard.nextSweep) {
        std::erase_if(shard.expiries, [now](const auto& entry) { return entry.second <= now; });
        shard.nextSweep = now + std::chrono::seconds(1);
    }
    const auto [entry, inserted] = shard.expiries.try_emplace(tag, now + lifetime);
    if (!inserted) {
        if (entry->second > now) {
            return Recorded::Replayed;
        }
        entry->second = now + lifetime;
    }
    return Recorded::Fresh;
}

}  // namespace negauth::replay
