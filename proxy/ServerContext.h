// What the connections of one host process share, and what each I/O thread has of its own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <negauth/AcceptorConfig.h>
#include "proxy/AccessLog.h"
#include "proxy/BasicThrottle.h"
#include "proxy/Options.h"
#include "proxy/RequestHandler.h"
#include "proxy/Upstream.h"
#include "proxy/WorkerPool.h"

namespace negauth::proxy {

// One per I/O thread: its event loop and its own acceptor credential, since accepts on one
// credential serialise on that credential's lock.
struct IoThread {
    boost::asio::io_context loop{1};
    std::shared_ptr<const AcceptorConfig> acceptor;
};

struct ServerContext {
    explicit ServerContext(const Options& options);

    const Options& options;
    std::optional<Upstream> upstream;
    BasicThrottle throttle;
    AccessLog accessLog;
    RequestHandler handler;
    std::vector<std::uint8_t> tlsBindings;  // tls-server-end-point of the host's certificate
    std::atomic<std::size_t> connections{0};
    std::optional<boost::asio::ssl::context> tls;  // none for plain HTTP
    // The event loops go before everything their sessions use...
    std::vector<std::unique_ptr<IoThread>> threads;
    // ...and the pool before them: its threads finish, posting their last results, first.
    WorkerPool pool;
};

}  // namespace negauth::proxy
