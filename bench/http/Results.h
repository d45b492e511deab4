// What the comparison measured, kept per server, concurrency and round for the report.
#pragma once

#include <string>
#include <vector>

namespace negauth::bench::http {

struct Sample {
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    std::string trouble;     // answers with another status, or lost; empty when none
    bool exhausted = false;  // the tokens ran out before the measurement's time was up

    bool Clean() const { return trouble.empty(); }
};

struct Target {
    std::string name;
    std::vector<int> ports;  // the load is spread over them, connection by connection
    bool baseline = false;   // what the others' ratios are taken against
};

struct Results {
    // Three hosts sharing one replay store against one host; otherwise the hosts against Apache.
    bool farm = false;
    std::vector<Target> targets;
    std::vector<int> connections;
    int challengeConnections = 0;
    int rounds = 0;
    double seconds = 0;
    std::string conditions;  // CPUs and load, as measured around the run
    // [target][connections index][round]
    std::vector<std::vector<std::vector<Sample>>> authenticated;
    // [target][round], 401s at challengeConnections
    std::vector<std::vector<Sample>> challenges;
};

}  // namespace negauth::bench::http
