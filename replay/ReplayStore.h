// A place that remembers replay tags for a while and answers, in one atomic step, whether a tag
// was there already.
#pragma once

#include <chrono>
#include <string>

#include "replay/ReplayTag.h"

namespace negauth::replay {

enum class Recorded {
    Fresh,        // not seen before; now remembered for the lifetime
    Replayed,     // seen before, within its lifetime
    Unavailable,  // the store did not answer; nothing is known
};

class ReplayStore {
public:
    virtual ~ReplayStore() = default;
    // Safe to call from many threads at once. `why` says what failed, for Unavailable.
    virtual Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                            std::string& why) = 0;
};

}  // namespace negauth::replay
