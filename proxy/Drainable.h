// What a drain asks of each open connection: an idle one closes now, one with a request in
// flight answers it and then closes.
#pragma once

namespace negauth::proxy {

class Drainable {
public:
    virtual ~Drainable() = default;
    // On the connection's own thread.
    virtual void Drain() = 0;
};

}  // namespace negauth::proxy
