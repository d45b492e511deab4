// A throwaway Redis on a free loopback port, its files and log in a folder of the caller's, no
// persistence: the shared replay store of the tests and benchmarks that stand for a farm.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/Process.h"

namespace negauth::harness {

class RedisServer {
public:
    // Starts it, with `arguments` after the harness's own (e.g. "--requirepass", "secret").
    // Throws when redis-server is not installed or does not listen in time.
    explicit RedisServer(const std::string& folder, std::vector<std::string> arguments = {});

    // Starts it again on the same port after Stop().
    void Start();
    void Stop() { server_->Stop(); }
    // Runs redis-cli with `arguments` against it (as `password`'s default user when given);
    // its output.
    std::string Cli(const std::vector<std::string>& arguments,
                    const std::string& password = "") const;
    // Sends `signal` (SIGSTOP, SIGCONT...) to it.
    void Signal(int signal) { server_->Signal(signal); }

    int Port() const { return port_; }
    // "127.0.0.1:PORT".
    std::string Address() const;
    // "redis://127.0.0.1:PORT/PREFIX".
    std::string Url(const std::string& prefix) const;

private:
    std::string folder_;
    std::vector<std::string> arguments_;
    int port_;
    std::unique_ptr<BackgroundProcess> server_;
};

}  // namespace negauth::harness
