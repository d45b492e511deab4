// What the connections of one host process share. The Runtime lives as long as the process
// serves: the event loops, the worker pool, the counters, the Basic guessing limit (a reload
// must not forget a guesser). A ServerContext is one reading of the settings: SIGHUP builds a
// new one (the certificate, the keytab, the access log opened anew) for the connections that
// come after, while each open connection keeps the one it started with until it ends.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <negauth/AcceptorConfig.h>
#include "proxy/AccessLog.h"
#include "proxy/BasicThrottle.h"
#include "proxy/ChecksInFlight.h"
#include "proxy/ConnectionLedger.h"
#include "proxy/Drainable.h"
#include "proxy/ErrorLog.h"
#include "proxy/ListenerContext.h"
#include "proxy/Metrics.h"
#include "proxy/Options.h"
#include "proxy/RequestHandler.h"
#include "proxy/StoreFullNotice.h"
#include "proxy/Upstream.h"
#include "proxy/WorkerPool.h"

namespace negauth::proxy {

// One per I/O thread: its event loop, and the connections on it for a drain to reach.
struct IoThread {
    boost::asio::io_context loop{1};
    std::size_t index = 0;
    // Touched on this loop alone; expired entries are dropped as it grows.
    std::vector<std::weak_ptr<Drainable>> sessions;
};

struct Runtime {
    Runtime(const Options& options, std::shared_ptr<ThrottleMemory> limits);

    std::atomic<std::size_t> connections{0};
    std::atomic<bool> draining{false};
    // Request ids: this process's random part, then a count.
    const std::uint32_t idPrefix;
    std::atomic<std::uint64_t> requests{0};
    BasicThrottle throttle;
    ConnectionLedger ledger;
    Metrics metrics;
    ChecksInFlight checks;  // the store's answers still to be posted to a loop
    // The event loops go before everything their sessions use...
    std::vector<std::unique_ptr<IoThread>> threads;
    // ...and the pool before them: its threads finish, posting their last results, first.
    WorkerPool pool;
    WorkerPool logons;  // Basic logons and what follows them
};

struct ServerContext {
    // Raises std::runtime_error with the reason when the settings cannot serve (no key for the
    // service, a certificate that cannot be read, an access log that cannot be opened).
    ServerContext(const Options& options, Runtime& runtime);

    const Options options;
    std::optional<Upstream> upstream;
    std::vector<std::optional<Upstream>> locationUpstreams;  // by options.locations' index
    BasicThrottle& throttle;
    AccessLog accessLog;
    ErrorLog errorLog;
    StoreFullNotice storeFull;  // the acceptors' replay stores tell it when they are full
    RequestHandler handler;
    // One acceptor credential per I/O thread and channel-binding policy a listener has: accepts
    // on one credential serialise on its lock.
    std::map<ChannelBindingPolicy, std::vector<std::shared_ptr<const AcceptorConfig>>> acceptors;
    // By listener, in EffectiveListener's order.
    std::vector<ListenerContext> listeners;
    std::atomic<std::size_t>& connections;
    std::atomic<bool>& draining;
    ConnectionLedger& ledger;
    WorkerPool& pool;
    WorkerPool& logons;
    Runtime& runtime;

    // "3f2a9c01-1b": unique to the request among every process's.
    std::string NewRequestId() const;
};

}  // namespace negauth::proxy
