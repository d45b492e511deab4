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
    int port = 0;
    bool apache = false;
    std::string log;  // where the server writes its errors
};

struct Results {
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
