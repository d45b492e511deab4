// What a drain asks of each open connection: an idle one closes now, one with a request in
// flight answers it and then closes.
#pragma once

#include <chrono>

namespace negauth::proxy {

class Drainable {
public:
    virtual ~Drainable() = default;
    // On the connection's own thread.
    virtual void Drain() = 0;
    // Closes the connection when it has waited at least `age` for a request (room is short).
    virtual void EvictIfIdle(std::chrono::steady_clock::duration age) = 0;
};

}  // namespace negauth::proxy
