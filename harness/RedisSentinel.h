// A throwaway Redis Sentinel on a free loopback port that watches one master (as "replay"), its
// configuration file (which Sentinel rewrites) and log in a folder of the caller's. Quick to
// judge: a master is down after 1 s without an answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/Process.h"

namespace negauth::harness {

class RedisSentinel {
public:
    static constexpr const char* kMaster = "replay";

    // Starts it, watching the master at 127.0.0.1:`masterPort` with `quorum` sentinels to agree.
    // Throws when it does not listen in time.
    RedisSentinel(const std::string& folder, int masterPort, int quorum);

    // Runs redis-cli with `arguments` against it; its output.
    std::string Cli(const std::vector<std::string>& arguments) const;
    // The port of the master it names now (0 when it names none).
    int MasterPort() const;

    int Port() const { return port_; }
    // "127.0.0.1:PORT".
    std::string Address() const;

private:
    int port_;
    std::unique_ptr<BackgroundProcess> sentinel_;
};

}  // namespace negauth::harness
