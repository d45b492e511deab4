// A place that remembers replay tags for a while and answers, in one atomic step, whether a tag
// was there already.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "replay/ReplayTag.h"

namespace negauth::replay {

enum class Recorded {
    Fresh,        // not seen before; now remembered for the lifetime
    Replayed,     // seen before, within its lifetime
    Unavailable,  // the store did not answer; nothing is known
    Full,         // no room for the tag: the store refused it, and dropped no other
};

class ReplayStore {
public:
    virtual ~ReplayStore() = default;
    // Safe to call from many threads at once. `why` says what failed, for Unavailable.
    virtual Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                            std::string& why) = 0;

    // The answer, with `why` for Unavailable.
    using RecordDone = std::function<void(Recorded answer, std::string why)>;
    // As Record, with the answer handed to `done`: by a store that must wait for it (Redis) on
    // a thread of the store's, later; by one that answers at once, here, before returning.
    // `done` must not throw.
    virtual void RecordAsync(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                             RecordDone done) {
        std::string why;
        const Recorded answer = Record(tag, lifetime, why);
        done(answer, std::move(why));
    }
};

}  // namespace negauth::replay
