// The network that farm_rtt.sh makes for the farm's round-trip rows: this process (the load
// generator and the realm) in one network namespace, Redis in another, and each host in its own
// with two links, one to the load generator's bridge and one to Redis's bridge through a
// wirefilter, whose delay this class sets while the hosts run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace negauth::bench::http {

class FarmNetwork {
public:
    static constexpr int kHosts = 3;

    // `prefix` starts every namespace's name (PREFIX-redis, PREFIX-h1...); `wires` is the folder
    // with each host's wirefilter management socket (h1/mgmt...).
    FarmNetwork(std::string prefix, std::string wires);

    // What runs a program in Redis's namespace, or host `host`'s (1 to kHosts).
    std::vector<std::string> RedisLauncher() const;
    std::vector<std::string> HostLauncher(int host) const;
    static std::string RedisAddress();
    // Where host `host` listens for the load generator.
    static std::string HostAddress(int host);

    // Delays both directions of every host's link to Redis by half of `roundTripMs`. Throws when
    // a wirefilter does not take it.
    void SetRoundTrip(double roundTripMs) const;
    // `count` echo requests from host `host` to Redis, `interval` apart: the round trips seen,
    // in ms, sorted (fewer than `count` when some got no answer).
    std::vector<double> PingRedis(int host, int count, std::chrono::milliseconds interval) const;

private:
    std::vector<std::string> Launcher(const std::string& name) const;

    std::string prefix_;
    std::string wires_;
};

}  // namespace negauth::bench::http
