#include "proxy/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <negauth/TlsChannelBindings.h>
#include "proxy/ServerContext.h"
#include "proxy/Session.h"

namespace negauth::proxy {
namespace {

using tcp = net::ip::tcp;

std::optional<Upstream> UpstreamOf(const Options& options) {
    if (!options.upstream) {
        return std::nullopt;
    }
    return Upstream(UpstreamSettings{options.upstream->first, options.upstream->second,
                                     options.upstreamSpn, options.upstreamConnectTimeout,
                                     options.upstreamReadTimeout, options.maxBody});
}

std::shared_ptr<const AcceptorConfig> AcceptorOf(const Options& options) {
    AcceptorOptions acceptor;
    acceptor.keytab = options.keytab;
    acceptor.servicePrincipal = options.servicePrincipal;
    acceptor.mechanisms = options.mechanisms;
    acceptor.channelBindings = options.channelBinding;
    acceptor.replayStore = options.replayStore;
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
        throw std::runtime_error("cannot read the certificate " + path);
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

}  // namespace

ServerContext::ServerContext(const Options& options)
    : options(options),
      upstream(UpstreamOf(options)),
      throttle(options.basicLimit),
      accessLog(options.accessLog.c_str()),
      handler(options, upstream, throttle),
      pool(options.workerThreads, options.workQueue) {
    for (int i = 0; i < options.ioThreads; ++i) {
        auto thread = std::make_unique<IoThread>();
        thread->acceptor = AcceptorOf(options);
        threads.push_back(std::move(thread));
    }
}

int OpenListener(const std::string& address, int port, int backlog, bool reusePort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reusePort) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        (backlog > 0 && listen(fd, backlog) != 0)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int BoundPort(int socket) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
}

struct Server::Impl {
    Impl(const Options& options, int listener)
        : context(options), acceptor(context.threads[0]->loop) {
        acceptor.assign(tcp::v4(), listener);
        if (options.tlsCert.empty() && options.channelBinding == ChannelBindingPolicy::Required) {
            // Plain HTTP has no certificate to bind to: every Negotiate would be refused.
            throw std::runtime_error(
                "--channel-binding required needs HTTPS (--tls-cert and --tls-key)");
        }
        WarnOfDescriptorLimit(options.maxConnections);
        if (!options.tlsCert.empty()) {
            auto& tls = context.tls;
            tls.emplace(net::ssl::context::tls_server);
            tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                             net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                             net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
            tls->use_certificate_chain_file(options.tlsCert);
            tls->use_private_key_file(options.tlsKey, net::ssl::context::pem);
            // RFC 5929 defines no binding for a certificate signed without a digest of its own
            // (Ed25519): such a host can offer none, which "required" cannot accept.
            const auto bindings = TlsServerEndPoint(CertificateDer(options.tlsCert));
            if (bindings) {
                context.tlsBindings = *bindings;
            } else if (options.channelBinding == ChannelBindingPolicy::Required) {
                throw std::runtime_error(
                    "--channel-binding required, but the certificate's signature has no "
                    "tls-server-end-point binding");
            }
        }
    }

    void Accept() {
        IoThread& next = *context.threads[nextThread];
        nextThread = (nextThread + 1) % context.threads.size();
        acceptor.async_accept(next.loop, [this, &next](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted) {
                return;
            }
            if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
                ec == net::error::no_memory) {
                // Out of descriptors the connection stays in the backlog and the next accept
                // fails at once: wait for some to be released instead of spinning on it.
                backoff.expires_after(kAcceptBackoff);
                backoff.async_wait([this](beast::error_code e) {
                    if (!e) {
                        Accept();
                    }
                });
                return;
            }
            if (!ec) {
                Start(next, std::move(socket));
            }
            Accept();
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

    void Start(IoThread& thread, tcp::socket socket) {
        // Over the limit a connection is closed at once: it costs a file descriptor only.
        if (context.connections.fetch_add(1, std::memory_order_relaxed) >=
            context.options.maxConnections) {
            context.connections.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        const auto remote = socket.remote_endpoint(ec);
        std::string peer = ec ? std::string("-") : remote.address().to_string();
        net::dispatch(socket.get_executor(), [this, &thread, socket = std::move(socket),
                                              peer = std::move(peer)]() mutable {
            if (context.tls) {
                using TlsStream = beast::ssl_stream<beast::tcp_stream>;
                std::make_shared<Session<TlsStream>>(
                    TlsStream(beast::tcp_stream(std::move(socket)), *context.tls), context, thread,
                    std::move(peer))
                    ->Start();
            } else {
                std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                             context, thread, std::move(peer))
                    ->Start();
            }
        });
    }

    static constexpr std::chrono::milliseconds kAcceptBackoff{50};

    ServerContext context;
    tcp::acceptor acceptor;
    net::steady_timer backoff{context.threads[0]->loop};
    std::size_t nextThread = 0;
};

Server::Server(const Options& options, int listener)
    : impl(std::make_unique<Impl>(options, listener)) {}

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
    impl->Accept();
    std::vector<std::thread> threads;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    for (auto& thread : impl->context.threads) {
        guards.push_back(net::make_work_guard(thread->loop));
    }
    for (std::size_t i = 1; i < impl->context.threads.size(); ++i) {
        threads.emplace_back([&loop = impl->context.threads[i]->loop] { RunLoop(loop); });
    }
    RunLoop(impl->context.threads[0]->loop);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void Server::Stop() {
    for (auto& thread : impl->context.threads) {
        thread->loop.stop();
    }
}

}  // namespace negauth::proxy
