// How many objects of each kind the backend holds for its callers. Every handle the backend hands
// out has one release; after a caller has released all of its own, only what it keeps (the
// process's acceptor credential) remains. The tests check this, since objects that are still in
// a table are out of a leak checker's sight.
#pragma once

#include <cstddef>

namespace negauth::platform::posix {

struct LiveObjects {
    std::size_t credentials = 0;
    std::size_t contexts = 0;
    std::size_t tokens = 0;
    std::size_t contextBuffers = 0;
};

LiveObjects CountLiveObjects();

}  // namespace negauth::platform::posix
