// What the farm's round-trip rows measured, per configuration (hosts × round trip) and round.
#pragma once

#include <string>
#include <vector>

namespace negauth::bench::http {

struct RoundTripSample {
    double signInsPerSecond = 0;  // every connection kept busy
    double lightPerSecond = 0;    // the steady Kerberos load beside the anonymous probe
    double anonymousP50Ms = 0;    // the anonymous probe beside that load
    double anonymousP99Ms = 0;
    double idleP99Ms = 0;        // the same probe just before, alone
    std::vector<double> pingMs;  // host 1 to Redis during the full load, sorted; empty: none
    std::string trouble;         // answers with another status, or lost; empty when none
    bool exhausted = false;      // the tokens ran out before the measurement's time was up
};

struct RoundTripConfiguration {
    int program = 0;  // which of the programs measured: 0 is A, 1 is B
    int hosts = 1;
    double roundTripMs = 0;  // the delay set on the links to Redis, both ways together
    std::vector<RoundTripSample> rounds;
};

struct RoundTripResults {
    std::vector<std::string> programs;  // the hosts' programs: A, and B when compared
    std::string network;                // where the hosts and Redis ran, and how the delay was made
    std::string conditions;             // CPUs, load, the hosts' settings
    int connections = 0;
    int rounds = 0;
    double seconds = 0;
    std::vector<RoundTripConfiguration> configurations;
};

}  // namespace negauth::bench::http
