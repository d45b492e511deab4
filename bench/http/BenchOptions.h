// The HTTP benchmark's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace negauth::bench::http {

struct BenchOptions {
    std::string hostProgram;
    std::vector<std::string> hostArguments;  // given to every host the benchmark starts
    int rounds = 5;
    std::chrono::milliseconds duration{1000};  // of one measurement
    std::vector<int> connections{1, 4, 16, 64};
    int challengeConnections = 16;  // for the 401s
    int workers = 0;                // the host's --workers; 0: one per core
    int mintThreads = 0;            // threads that make tokens; 0: a few per core
    bool withApache = true;
    // The farm mode instead of the comparison with Apache: three hosts sharing one Redis replay
    // store against one host, each with a third of the cores.
    bool farm = false;
    // --rtt: the farm's round-trip rows instead, at these round trips to Redis (ms) and at 0 ms,
    // with farmHosts hosts; the network farm_rtt.sh made is named by netnsPrefix and wireFolder
    // (empty: the hosts on loopback, without delay).
    std::vector<double> roundTrips;
    std::vector<int> farmHosts{1, 3};
    // --versus: a second host program (another build of the proxy) measured beside the first in
    // every configuration, in turn.
    std::string versusProgram;
    std::string netnsPrefix;
    std::string wireFolder;
    // The memory mode instead of the comparison: the host's resident memory over this many
    // authenticated requests.
    std::size_t memoryRequests = 0;
    int memoryConnections = 16;
};

// Exits with the usage on a flag it does not know.
BenchOptions ParseBenchOptions(int argc, char** argv);

}  // namespace negauth::bench::http
