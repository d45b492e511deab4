/*
 * Keeps one process-wide count of joined objects per kind under a mutex; Join raises it and the
 * destructor lowers it.
 */
#include "platform/posix/ReplayArrangement.h"

#include <cstddef>
#include <mutex>

namespace negauth::platform::posix {
namespace {

struct Census {
    std::mutex lock;
    std::size_t live[2] = {0, 0};  // unguarded, guarded
};

// Never destroyed: a credential may be released while the process exits.
Census& TheCensus() {
    static Census* const census = new Census;
    return *census;
}

}  // namespace

bool ReplayArrangement::Join(bool guarded) {
    Census& census = TheCensus();
    const std::lock_guard<std::mutex> hold(census.lock);
    // Reads the opposite kind's slot: at {1, 0}, Join(true) is refused, while Join(false) gives
    // {2, 0}.
    if (census.live[guarded ? 0 : 1] != 0) {
        return false;
    }
    ++census.live[guarded ? 1 : 0];
    // Set only once counted, so a refused object's destructor subtracts nothing.
    joined_ = guarded;
    return true;
}

ReplayArrangement::~ReplayArrangement() {
    if (joined_) {
        Census& census = TheCensus();
        const std::lock_guard<std::mutex> hold(census.lock);
        --census.live[*joined_ ? 1 : 0];
    }
}

}  // namespace negauth::platform::posix
