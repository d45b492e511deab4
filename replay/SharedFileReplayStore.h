// Replay tags kept in one file that every process of a machine naming it maps (MAP_SHARED): a
// fixed table of slots under one process-shared robust mutex, so that workers of one host share
// their tags without a server, and the tags outlive a restart.
//
// The table is cut into buckets of kBucket slots. A tag may go into either of two buckets its
// hash names, and goes into the one holding fewer live tags (two choices keep the buckets even:
// measured, no tag refused below 90 % of the capacity live). An expired tag's slot is taken
// again. A live tag is never pushed out, so both buckets full of live tags make the store full for
// that tag (Recorded::Full; the configured policy then decides) instead of forgetting one.
//
// Each configuration that names the file maps it on its own. The kernel shares the pages and the
// lock works across mappings, in one process as in several, so a table of mappings per path
// would save only address space, at the price of process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "replay/ReplayStore.h"

namespace negauth::replay {

class SharedFileReplayStore final : public ReplayStore {
public:
    // The slots of one bucket: a capacity is a whole number of buckets.
    static constexpr std::size_t kBucket = 16;
    static constexpr std::uint64_t kMinimumCapacity = 4 * kBucket;
    static constexpr std::uint64_t kMaximumCapacity = std::uint64_t{1} << 28;

    // Opens (creating it when absent) the table at `path` with `capacity` slots; false (with
    // `why`) when the file is not a regular file of this user that nobody else may read or
    // write, or holds a table of another kind or size.
    static bool Open(const std::string& path, std::uint64_t capacity,
                     std::unique_ptr<SharedFileReplayStore>& store, std::string& why);
    ~SharedFileReplayStore() override;
    SharedFileReplayStore(const SharedFileReplayStore&) = delete;
    SharedFileReplayStore& operator=(const SharedFileReplayStore&) = delete;

    Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                    std::string& why) override;

private:
    SharedFileReplayStore(void* mapping, std::size_t length, std::uint64_t slotCount);

    void* const mapping_;
    const std::size_t length_;
    const std::uint64_t slotCount_;
};

}  // namespace negauth::replay
