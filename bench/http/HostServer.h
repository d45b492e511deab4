// The proxy as the benchmark runs it: on a free port of loopback (or of an address given), with
// a replay cache of its own, one process or several (--workers).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/Process.h"

namespace negauth::bench::http {

class HostServer {
public:
    // `folder` holds its log and replay cache. Throws when it does not start listening.
    // `launcher` goes before the program (`ip netns exec NAME`), which listens on `address`.
    HostServer(const std::string& program, int workers, const std::string& folder,
               const std::vector<std::string>& arguments = {},
               const std::vector<std::string>& launcher = {},
               const std::string& address = "127.0.0.1");

    int Port() const { return port_; }
    harness::BackgroundProcess& Process() { return *process_; }
    const std::string& Log() const { return log_; }

    // Whether the program takes --workers (a host built before it had the flag does not).
    static bool HasWorkers(const std::string& program);

private:
    std::unique_ptr<harness::BackgroundProcess> process_;
    int port_ = 0;
    std::string log_;
};

}  // namespace negauth::bench::http
