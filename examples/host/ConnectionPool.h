// State that lives exactly as long as one client connection. cpp-httplib serves a connection
// (its whole keep-alive loop) as one task on one pool thread, so wrapping that task gives a
// scope that opens with the connection and closes with it: an exchange abandoned half-way is
// disposed of when its connection goes, and a new connection always starts over.
#pragma once

#include <httplib.h>

#include <functional>

#include "host/ConnectionState.h"

namespace negauth::demo {

class ConnectionPool : public httplib::ThreadPool {
public:
    using httplib::ThreadPool::ThreadPool;

    void enqueue(std::function<void()> serveConnection) override;

    // The state of the connection the calling thread is serving.
    static ConnectionState& Current();
};

}  // namespace negauth::demo
