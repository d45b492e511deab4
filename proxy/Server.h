// The host's HTTP/1.1 server on Boost.Beast: a few I/O threads, each with an event loop of its
// own, plain TCP or TLS, one listening socket per process (SO_REUSEPORT, so that worker
// processes share a port).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "proxy/Options.h"
#include "proxy/ThrottleMemory.h"

namespace negauth::proxy {

// A listening socket on the address and port; port 0 picks a free one. With `reusePort`, other
// sockets of this user may listen on the same port and the kernel spreads connections across
// them. -1 with errno on failure.
int OpenListener(const std::string& address, int port, int backlog, bool reusePort);
// The port a socket is bound to.
int BoundPort(int socket);

// What --check-config does: what a start reads (the keytab's key for the service, the
// certificate and key) without listening or creating the logs. Raises std::runtime_error with
// the reason.
void CheckSettings(const Options& options);

class Server {
public:
    // Takes the listening socket. Acquires one acceptor credential per I/O thread; a
    // configuration that cannot serve (no key for the service, a bad certificate, an access log
    // it cannot open) raises std::runtime_error with the reason.
    // `status`, when not -1, is the status listener's socket (/health, /metrics).
    // `limits`, when given, holds the Basic guessing limit's tables shared with other processes.
    Server(const Options& options, const std::vector<int>& listeners, int status = -1,
           std::shared_ptr<ThrottleMemory> limits = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until a drain ends.
    void Run();
    // From any thread. New connections get these settings; open ones keep theirs. What the
    // process was started with (addresses, ports, threads, processes, the Basic limits) stays.
    // Raises std::runtime_error, keeping the settings in force, when the new ones cannot serve.
    void Reload(const Options& options);
    // From any thread: stops accepting, closes idle connections, lets the requests in flight be
    // answered (each connection then closes), and ends Run once none is left or the drain
    // timeout passed.
    void Drain();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace negauth::proxy
