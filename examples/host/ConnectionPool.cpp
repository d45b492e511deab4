#include "host/ConnectionPool.h"

#include <utility>

namespace negauth::demo {
namespace {

thread_local ConnectionState* t_current = nullptr;

}  // namespace

void ConnectionPool::enqueue(std::function<void()> serveConnection) {
    httplib::ThreadPool::enqueue([serve = std::move(serveConnection)] {
        ConnectionState state;
        t_current = &state;
        serve();
        t_current = nullptr;
    });
}

ConnectionState& ConnectionPool::Current() {
    // Outside a pooled connection (never in this host) a per-thread state still works.
    static thread_local ConnectionState fallback;
    return t_current != nullptr ? *t_current : fallback;
}

}  // namespace negauth::demo
