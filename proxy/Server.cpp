#include "proxy/Server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <negauth/TlsChannelBindings.h>
#include "proxy/ServerContext.h"
#include "proxy/Session.h"
#include "proxy/StatusSession.h"

namespace negauth::proxy {
namespace {

using tcp = net::ip::tcp;

std::optional<Upstream> UpstreamOf(const Options& options) {
    if (!options.upstream) {
        return std::nullopt;
    }
    return Upstream(
        UpstreamSettings{options.upstream->first, options.upstream->second, options.upstreamSpn,
                         options.upstreamConnectTimeout, options.upstreamReadTimeout,
                         options.maxBody, options.upstreamNegotiate, options.upstreamPool,
                         options.upstreamTls, options.upstreamCa, options.upstreamTlsName});
}

// One per location, none where the location takes the top level's; each has a pool of its own
// and the top level's TLS and timeouts.
std::vector<std::optional<Upstream>> LocationUpstreamsOf(const Options& options) {
    std::vector<std::optional<Upstream>> upstreams;
    for (const LocationOptions& location : options.locations) {
        if (!location.upstream) {
            upstreams.emplace_back();
            continue;
        }
        Options one = options;
        one.upstream = location.upstream;
        upstreams.push_back(UpstreamOf(one));
    }
    return upstreams;
}

std::shared_ptr<const AcceptorConfig> AcceptorOf(const Options& options,
                                                 ChannelBindingPolicy channelBinding,
                                                 StoreFullNotice& storeFull) {
    AcceptorOptions acceptor;
    acceptor.keytab = options.keytab;
    acceptor.servicePrincipal = options.servicePrincipal;
    acceptor.mechanisms = options.mechanisms;
    // Locations that differ in mechanisms share the connection's acceptor: it takes both, and
    // the handler refuses an identity of a mechanism the request's location does not take.
    for (const LocationOptions& location : options.locations) {
        if (location.mechanisms && *location.mechanisms != options.mechanisms) {
            acceptor.mechanisms = AllowedMechanisms::Negotiate;
        }
    }
    acceptor.channelBindings = channelBinding;
    acceptor.replayStore = options.replayStore;
    acceptor.replayStore.whenFull = [&storeFull](const std::string& why) {
        storeFull.Refused(why);
    };
    acceptor.constrainedDelegation = options.constrainedDelegation;
    AcceptorConfig::Created created = AcceptorConfig::Create(acceptor);
    if (!created.config) {
        throw std::runtime_error("no acceptor credential: " + Describe(created.result));
    }
    return std::move(created.config);
}

// The certificate the host serves, in DER, for its channel bindings.
std::vector<std::uint8_t> CertificateDer(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        throw std::runtime_error("cannot read the certificate " + path + ": " +
                                 std::strerror(errno));
    }
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) {
        throw std::runtime_error("no PEM certificate in " + path);
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    if (length <= 0) {
        throw std::runtime_error("cannot encode the certificate " + path);
    }
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// A listener's certificate, read anew at every reading of the settings, and its bindings.
ListenerContext TlsOf(const std::string& which, const std::string& certPath,
                      const std::string& keyPath, ChannelBindingPolicy policy) {
    ListenerContext listener;
    if (certPath.empty()) {
        if (policy == ChannelBindingPolicy::Required) {
            // Plain HTTP has no certificate to bind to: every Negotiate would be refused.
            throw std::runtime_error(which +
                                     "--channel-binding required needs HTTPS (--tls-cert and "
                                     "--tls-key)");
        }
        return listener;
    }
    // Read first: it names what is wrong with the file, where OpenSSL's errors may not.
    const std::vector<std::uint8_t> certificate = CertificateDer(certPath);
    auto& tls = listener.tls.emplace(net::ssl::context::tls_server);
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                    net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                    net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    beast::error_code ec;
    tls.use_certificate_chain_file(certPath, ec);
    if (ec) {
        throw std::runtime_error(which + "cannot use the certificate " + certPath + ": " +
                                 ec.message());
    }
    tls.use_private_key_file(keyPath, net::ssl::context::pem, ec);
    if (ec) {
        throw std::runtime_error(which + "cannot use the private key " + keyPath + ": " +
                                 ec.message());
    }
    // RFC 5929 defines no binding for a certificate signed without a digest of its own
    // (Ed25519): such a host can offer none, which "required" cannot accept.
    const auto bindings = TlsServerEndPoint(certificate);
    if (bindings) {
        listener.tlsBindings = *bindings;
    } else if (policy == ChannelBindingPolicy::Required) {
        throw std::runtime_error(which +
                                 "--channel-binding required, but the certificate's signature "
                                 "has no tls-server-end-point binding");
    }
    return listener;
}

}  // namespace

Runtime::Runtime(const Options& options, std::shared_ptr<ThrottleMemory> limits)
    : idPrefix(std::random_device{}()),
      throttle(options.basicLimit, std::move(limits)),
      ledger(LedgerLimits{options.maxConnectionsPerAddress, options.maxPendingExchanges,
                          options.maxPendingPerAddress}),
      pool(options.workerThreads, options.workQueue),
      // A quarter of the logon threads are kept for the trusted logons.
      logons(options.logonThreads, options.logonQueue, options.logonThreads / 4) {
    for (int i = 0; i < options.ioThreads; ++i) {
        auto thread = std::make_unique<IoThread>();
        thread->index = static_cast<std::size_t>(i);
        threads.push_back(std::move(thread));
    }
}

ServerContext::ServerContext(const Options& options, Runtime& runtime)
    : options(options),
      upstream(UpstreamOf(this->options)),
      locationUpstreams(LocationUpstreamsOf(this->options)),
      throttle(runtime.throttle),
      accessLog(this->options.accessLog.c_str(), this->options.accessLogFormat),
      errorLog(this->options.errorLog.c_str()),
      storeFull(errorLog, runtime.metrics),
      handler(this->options, upstream, locationUpstreams, throttle),
      connections(runtime.connections),
      draining(runtime.draining),
      ledger(runtime.ledger),
      pool(runtime.pool),
      logons(runtime.logons),
      runtime(runtime) {
    const std::size_t count = options.moreListeners.size() + 1;
    listeners.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ListenerOptions listener = EffectiveListener(options, i);
        const ChannelBindingPolicy policy = *listener.channelBinding;
        // The first listener's errors name the flags that set it; another's, its address.
        const std::string which = i == 0 ? std::string()
                                         : "the listener on " + listener.address + ":" +
                                               std::to_string(listener.port) + ": ";
        listeners.push_back(TlsOf(which, *listener.tlsCert, *listener.tlsKey, policy));
        listeners.back().index = i;
        auto& credentials = acceptors[policy];
        if (credentials.empty()) {
            for (std::size_t t = 0; t < runtime.threads.size(); ++t) {
                credentials.push_back(AcceptorOf(options, policy, storeFull));
            }
        }
    }
    // Their vectors stay where they are while the map is not changed.
    for (std::size_t i = 0; i < count; ++i) {
        listeners[i].acceptors = &acceptors.at(*EffectiveListener(options, i).channelBinding);
    }
}

std::string ServerContext::NewRequestId() const {
    char id[32];
    std::snprintf(id, sizeof id, "%08x-%llx", static_cast<unsigned>(runtime.idPrefix),
                  static_cast<unsigned long long>(
                      runtime.requests.fetch_add(1, std::memory_order_relaxed) + 1));
    return id;
}

int OpenListener(const std::string& address, int port, int backlog, bool reusePort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    // A name with several addresses ("localhost": ::1 and 127.0.0.1) listens on the first that
    // binds; several listeners are the way to serve more than one.
    int error = EADDRNOTAVAIL;
    int fd = -1;
    for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (reusePort) {
            setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        }
        if (at->ai_family == AF_INET6) {
            // "::" means IPv6 alone; 0.0.0.0 is a listener of its own.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 ||
            (backlog > 0 && listen(fd, backlog) != 0)) {
            error = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        errno = error;
    }
    return fd;
}

int BoundPort(int socket) {
    sockaddr_storage where{};
    socklen_t length = sizeof where;
    getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
    if (where.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&where)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&where)->sin_port);
}

void CheckSettings(const Options& options) {
    Options one = options;
    one.ioThreads = 1;
    one.workerThreads = 1;
    // The logs are the running service's to create, in a folder systemd may make only then.
    one.accessLog.clear();
    one.errorLog.clear();
    Runtime runtime(one, nullptr);
    const ServerContext context(one, runtime);
}

struct Server::Impl {
    Impl(const Options& options, const std::vector<int>& listeners, int statusListener,
         std::shared_ptr<ThrottleMemory> limits)
        : runtime(options, std::move(limits)),
          current(std::make_shared<ServerContext>(options, runtime)),
          drainTimer(runtime.threads[0]->loop) {
        for (const int listener : listeners) {
            acceptors.emplace_back(runtime.threads[0]->loop);
            acceptors.back().assign(Family(listener), listener);
        }
        WarnOfDescriptorLimit(options.maxConnections);
        if (statusListener >= 0) {
            status.emplace(runtime.threads[0]->loop);
            status->assign(Family(statusListener), statusListener);
        }
    }

    // Served on the first loop: a scrape is small, and it must not wait behind clients' work
    // for long.
    void AcceptStatus() {
        if (!status) {
            return;
        }
        status->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted) {
                return;
            }
            if (!ec) {
                std::make_shared<StatusSession>(std::move(socket), runtime)->Start();
            }
            AcceptStatus();
        });
    }

    static tcp Family(int listener) {
        sockaddr_storage where{};
        socklen_t length = sizeof where;
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
        return where.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    }

    std::shared_ptr<ServerContext> Current() {
        std::lock_guard<std::mutex> lock(currentMutex);
        return current;
    }

    // `listener`: the acceptor's index, which is its listener's in the settings too.
    void Accept(tcp::acceptor& acceptor, std::size_t listener) {
        IoThread& next = *runtime.threads[nextThread];
        nextThread = (nextThread + 1) % runtime.threads.size();
        acceptor.async_accept(next.loop, [this, &acceptor, &next, listener](beast::error_code ec,
                                                                            tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor.is_open()) {
                return;
            }
            if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
                ec == net::error::no_memory) {
                // Out of descriptors the connection stays in the backlog and the next accept
                // fails at once: wait for some to be released instead of spinning on it.
                auto backoff = std::make_shared<net::steady_timer>(runtime.threads[0]->loop);
                backoff->expires_after(kAcceptBackoff);
                backoff->async_wait([this, &acceptor, listener, backoff](beast::error_code e) {
                    if (!e) {
                        Accept(acceptor, listener);
                    }
                });
                return;
            }
            if (!ec) {
                Start(next, std::move(socket), listener);
            }
            Accept(acceptor, listener);
        });
    }

    // A descriptor limit below the connection cap turns the cap into the kernel's refusals.
    static void WarnOfDescriptorLimit(std::size_t maxConnections) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return;
        }
        // Room for the listening socket, the logs, the replay store and an upstream connection
        // per worker thread besides the clients.
        constexpr rlim_t kReserve = 64;
        if (limit.rlim_cur < maxConnections + kReserve) {
            std::fprintf(stderr,
                         "negauth-proxy: warning: the descriptor limit (%llu, ulimit -n) is below "
                         "--max-connections (%zu) plus %llu for the host's own use; raise it or "
                         "lower the cap\n",
                         static_cast<unsigned long long>(limit.rlim_cur), maxConnections,
                         static_cast<unsigned long long>(kReserve));
        }
    }

    void Start(IoThread& thread, tcp::socket socket, std::size_t listener) {
        std::shared_ptr<ServerContext> context = Current();
        // Over the limit a connection is closed at once: it costs a file descriptor only.
        const std::size_t limit = context->options.maxConnections;
        const std::size_t open = runtime.connections.fetch_add(1, std::memory_order_relaxed);
        highWater = std::max(highWater, open + 1);
        if (open >= limit) {
            runtime.connections.fetch_sub(1, std::memory_order_relaxed);
            EvictIdle();
            return;
        }
        // Near the cap, connections that sit idle make room for those that have a request.
        if (open >= limit - limit / 10) {
            EvictIdle();
        }
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        const auto remote = socket.remote_endpoint(ec);
        std::string peer = ec ? std::string("-") : remote.address().to_string();
        // One address gets its share of the connections, never all of them.
        if (!runtime.ledger.Open(peer)) {
            runtime.connections.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        net::dispatch(socket.get_executor(),
                      [&thread, context = std::move(context), socket = std::move(socket),
                       peer = std::move(peer), listener]() mutable {
                          std::shared_ptr<Drainable> session;
                          if (context->listeners[listener].tls) {
                              using TlsStream = beast::ssl_stream<beast::tcp_stream>;
                              auto& tls = *context->listeners[listener].tls;
                              auto tlsSession = std::make_shared<Session<TlsStream>>(
                                  TlsStream(beast::tcp_stream(std::move(socket)), tls),
                                  std::move(context), thread, std::move(peer), listener);
                              tlsSession->Start();
                              session = std::move(tlsSession);
                          } else {
                              auto plainSession = std::make_shared<Session<beast::tcp_stream>>(
                                  beast::tcp_stream(std::move(socket)), std::move(context), thread,
                                  std::move(peer), listener);
                              plainSession->Start();
                              session = std::move(plainSession);
                          }
                          Register(thread, session);
                      });
    }

    // Housekeeping for crowds. The allocator keeps what a crowd of connections freed in its
    // per-thread arenas; once most of a crowd has gone, it is handed back to the system, so that
    // memory returns to its level from before. And near the cap, idle connections make room.
    void TrimAfterCrowds() {
        trimTimer.expires_after(kHousekeeping);
        trimTimer.async_wait([this](beast::error_code ec) {
            if (ec) {
                return;
            }
            const std::size_t open = runtime.connections.load(std::memory_order_relaxed);
            if (++ticks % kTrimTicks == 0 && highWater >= kTrimCrowd && open < highWater / 2) {
                malloc_trim(0);
                highWater = open;
            }
            // Room for newcomers is made before they are refused, not after.
            const std::size_t limit = Current()->options.maxConnections;
            if (open >= limit - limit / 10) {
                EvictIdle();
            }
            TrimAfterCrowds();
        });
    }

    // Closes the connections that have waited a while for a request, on every thread; at most
    // a few times a second, since it visits them all.
    void EvictIdle() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEviction < kEvictionInterval) {
            return;
        }
        lastEviction = now;
        for (auto& thread : runtime.threads) {
            net::post(thread->loop, [&thread = *thread] {
                for (const auto& weak : thread.sessions) {
                    if (auto session = weak.lock()) {
                        session->EvictIfIdle(kEvictableIdle);
                    }
                }
            });
        }
    }

    static void Register(IoThread& thread, const std::shared_ptr<Drainable>& session) {
        auto& sessions = thread.sessions;
        if (sessions.size() == sessions.capacity()) {
            std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
        }
        sessions.push_back(session);
    }

    void BeginDrain() {
        if (runtime.draining.exchange(true)) {
            return;
        }
        beast::error_code ec;
        for (tcp::acceptor& acceptor : acceptors) {
            acceptor.close(ec);
        }
        for (auto& thread : runtime.threads) {
            net::post(thread->loop, [&thread = *thread] {
                for (const auto& weak : thread.sessions) {
                    if (auto session = weak.lock()) {
                        session->Drain();
                    }
                }
            });
        }
        drainDeadline = std::chrono::steady_clock::now() + Current()->options.drainTimeout;
        AwaitDrained();
    }

    void AwaitDrained() {
        if (runtime.connections.load(std::memory_order_relaxed) == 0 ||
            std::chrono::steady_clock::now() >= drainDeadline) {
            for (auto& thread : runtime.threads) {
                thread->loop.stop();
            }
            return;
        }
        drainTimer.expires_after(std::chrono::milliseconds(20));
        drainTimer.async_wait([this](beast::error_code ec) {
            if (!ec) {
                AwaitDrained();
            }
        });
    }

    static constexpr std::chrono::milliseconds kAcceptBackoff{50};
    static constexpr std::chrono::milliseconds kEvictionInterval{250};
    static constexpr std::chrono::milliseconds kHousekeeping{500};
    static constexpr unsigned kTrimTicks = 4;
    static constexpr std::size_t kTrimCrowd = 256;
    // A client with a request sends it at once; one that has sent nothing for this long is
    // the first to go when room is short.
    static constexpr std::chrono::milliseconds kEvictableIdle{1000};

    Runtime runtime;
    std::mutex currentMutex;
    std::shared_ptr<ServerContext> current;
    std::deque<tcp::acceptor> acceptors;  // a deque: each stays where its handlers found it
    std::optional<tcp::acceptor> status;
    net::steady_timer drainTimer;
    std::chrono::steady_clock::time_point drainDeadline;
    std::size_t nextThread = 0;
    // On the accepting thread alone.
    std::chrono::steady_clock::time_point lastEviction;
    std::size_t highWater = 0;  // connections open at most since the last trim
    unsigned ticks = 0;
    net::steady_timer trimTimer{runtime.threads[0]->loop};
};

Server::Server(const Options& options, const std::vector<int>& listeners, int status,
               std::shared_ptr<ThrottleMemory> limits)
    : impl(std::make_unique<Impl>(options, listeners, status, std::move(limits))) {}

Server::~Server() = default;

namespace {

// Asio's loop stays usable after a handler raises; the connection whose handler it was is gone
// with that handler. Nothing a client sends should raise, but one client must never end the
// service for all.
void RunLoop(net::io_context& loop) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "negauth-proxy: a connection ended on an error: %s\n",
                         error.what());
        }
    }
}

}  // namespace

void Server::Run() {
    for (std::size_t i = 0; i < impl->acceptors.size(); ++i) {
        impl->Accept(impl->acceptors[i], i);
    }
    impl->AcceptStatus();
    impl->TrimAfterCrowds();
    auto& loops = impl->runtime.threads;
    std::vector<std::thread> threads;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    for (auto& thread : loops) {
        guards.push_back(net::make_work_guard(thread->loop));
    }
    for (std::size_t i = 1; i < loops.size(); ++i) {
        threads.emplace_back([&loop = loops[i]->loop] { RunLoop(loop); });
    }
    RunLoop(loops[0]->loop);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A store's answer still on its way is posted to a loop: the loops stay until it was.
    impl->runtime.checks.AwaitNone();
}

void Server::Reload(const Options& options) {
    // The sockets were opened at the start: a reload changes what a listener serves, not which
    // listeners there are.
    if (options.moreListeners.size() + 1 != impl->acceptors.size()) {
        throw std::runtime_error("listeners are added or removed by a restart only");
    }
    auto next = std::make_shared<ServerContext>(options, impl->runtime);
    std::lock_guard<std::mutex> lock(impl->currentMutex);
    impl->current = std::move(next);
}

void Server::Drain() {
    net::post(impl->runtime.threads[0]->loop, [this] { impl->BeginDrain(); });
}

}  // namespace negauth::proxy
