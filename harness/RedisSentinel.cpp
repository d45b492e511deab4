/*
 * Writes a configuration for one Sentinel, runs redis-server in Sentinel mode on it and waits
 * about 2 s at most for the port to accept connections; questions then go through redis-cli.
 */
#include "harness/RedisSentinel.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/Loopback.h"

namespace negauth::harness {

RedisSentinel::RedisSentinel(const std::string& folder, int masterPort, int quorum)
    : port_(FreeLoopbackPort()) {
    const std::string name = folder + "/sentinel-" + std::to_string(port_);
    {
        // The block closes the file, and so flushes it, before the process reads it. The monitor
        // line must come before the options that follow, as they refer to the master it declares.
        std::ofstream config(name + ".conf");
        config << "port " << port_ << "\nbind 127.0.0.1\ndir " << folder << "\n"
               << "sentinel monitor " << kMaster << " 127.0.0.1 " << masterPort << " " << quorum
               << "\nsentinel down-after-milliseconds " << kMaster << " 1000\n"
               << "sentinel failover-timeout " << kMaster << " 5000\n"
               << "sentinel parallel-syncs " << kMaster << " 1\n";
    }
    sentinel_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{FindProgram("redis-server"), name + ".conf", "--sentinel"},
        name + ".log");
    for (int i = 0; i < 200 && !AcceptsOnLoopback(port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!AcceptsOnLoopback(port_)) {
        throw std::runtime_error("redis-sentinel did not start; see " + name + ".log");
    }
}

std::string RedisSentinel::Cli(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{FindProgram("redis-cli"), "-h", "127.0.0.1", "-p",
                                  std::to_string(port_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv).output;
}

int RedisSentinel::MasterPort() const {
    std::istringstream answer(Cli({"sentinel", "get-master-addr-by-name", kMaster}));
    std::string host;
    int port = 0;
    // The answer has the host on one line and the port on the next, and >> skips the line break.
    // With no answer, or an error text, no number can be read and the result is 0.
    answer >> host >> port;
    return port;
}

std::string RedisSentinel::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace negauth::harness
