#include "bench/http/BenchOptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace negauth::bench::http {
namespace {

[[noreturn]] void Usage() {
    std::fprintf(
        stderr,
        "usage: negauth_http_bench [--host PROGRAM] [--rounds N] [--seconds S]\n"
        "                          [--connections N,N,...] [--challenge-connections N]\n"
        "                          [--workers N] [--mint-threads N] [--no-apache]\n"
        "                          [--quick] [--memory [REQUESTS]] [--farm]\n"
        "                          [--rtt MS,...] [--farm-hosts N,...] [--versus PROGRAM]\n"
        "                          [--netns PREFIX --wires FOLDER] [--host-arg ARG]...\n"
        "  the host and Apache with mod_auth_gssapi in rounds, interleaved; with --farm\n"
        "  three hosts sharing one Redis replay store against one host (16 and 64\n"
        "  connections unless --connections); with --rtt the farm's sign-ins/s and an\n"
        "  anonymous request's latency at these round trips to Redis and at 0 ms, for\n"
        "  1 and 3 hosts unless --farm-hosts, each configuration also with --versus's\n"
        "  host program when given (1024 connections unless --connections;\n"
        "  the delay needs the network namespaces of bench/http/farm_rtt.sh, which\n"
        "  passes --netns and --wires); or with --memory the host's resident memory\n"
        "  over REQUESTS (100000) requests\n");
    std::exit(2);
}

int Count(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < 1 || value > 1'000'000'000) {
        Usage();
    }
    return static_cast<int>(value);
}

std::vector<std::string> Items(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::vector<int> Counts(const std::string& text) {
    std::vector<int> counts;
    for (const std::string& item : Items(text)) {
        counts.push_back(Count(item));
    }
    return counts;
}

// Round trips in ms, each above 0 (0 ms is always measured) and at most a second.
std::vector<double> RoundTrips(const std::string& text) {
    std::vector<double> trips;
    for (const std::string& item : Items(text)) {
        char* end = nullptr;
        const double ms = std::strtod(item.c_str(), &end);
        if (end == item.c_str() || *end != '\0' || !(ms > 0 && ms <= 1000)) {
            Usage();
        }
        trips.push_back(ms);
    }
    return trips;
}

}  // namespace

BenchOptions ParseBenchOptions(int argc, char** argv) {
    BenchOptions options;
    bool connectionsGiven = false;
#ifdef NEGAUTH_DEMO_HOST
    options.hostProgram = NEGAUTH_DEMO_HOST;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc && argv[i + 1][0] != '-';
        const auto value = [&]() -> std::string {
            if (!hasValue) {
                Usage();
            }
            return argv[++i];
        };
        if (flag == "--host") {
            options.hostProgram = value();
        } else if (flag == "--host-arg") {
            // Taken as is, even when it starts with a dash.
            if (i + 1 >= argc) {
                Usage();
            }
            options.hostArguments.push_back(argv[++i]);
        } else if (flag == "--rounds") {
            options.rounds = Count(value());
        } else if (flag == "--seconds") {
            const double seconds = std::atof(value().c_str());
            if (!(seconds > 0 && seconds < 3600)) {
                Usage();
            }
            options.duration = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        } else if (flag == "--connections") {
            options.connections = Counts(value());
            connectionsGiven = true;
        } else if (flag == "--challenge-connections") {
            options.challengeConnections = Count(value());
        } else if (flag == "--workers") {
            options.workers = Count(value());
        } else if (flag == "--mint-threads") {
            options.mintThreads = Count(value());
        } else if (flag == "--farm") {
            options.farm = true;
        } else if (flag == "--rtt") {
            options.roundTrips = RoundTrips(value());
        } else if (flag == "--versus") {
            options.versusProgram = value();
        } else if (flag == "--farm-hosts") {
            options.farmHosts = Counts(value());
        } else if (flag == "--netns") {
            options.netnsPrefix = value();
        } else if (flag == "--wires") {
            options.wireFolder = value();
        } else if (flag == "--no-apache") {
            options.withApache = false;
        } else if (flag == "--quick") {
            // That everything works: one short round.
            options.rounds = 1;
            options.duration = std::chrono::milliseconds(200);
        } else if (flag == "--memory") {
            options.memoryRequests = hasValue ? static_cast<std::size_t>(Count(value())) : 100'000;
        } else {
            Usage();
        }
    }
    const bool roundTrip = !options.roundTrips.empty();
    if (options.hostProgram.empty() || (options.farm && options.memoryRequests > 0) ||
        (roundTrip && !options.farm) || (!options.versusProgram.empty() && !roundTrip) ||
        (options.netnsPrefix.empty() != options.wireFolder.empty()) ||
        std::any_of(options.farmHosts.begin(), options.farmHosts.end(),
                    [](int hosts) { return hosts > 3; })) {
        Usage();
    }
    // Enough requests in flight that a round trip to the store need not idle the hosts: a
    // closed-loop client holds rate x (round trip + service time) of them, so 256 held three
    // hosts near 45k sign-ins/s at 4 ms whatever the hosts could do (measured: 88k/s at 0 ms).
    if (roundTrip && !connectionsGiven) {
        options.connections = {1024};
    }
    // What a farm buys shows under load.
    if (options.farm && !roundTrip && !connectionsGiven) {
        options.connections = {16, 64};
    }
    return options;
}

}  // namespace negauth::bench::http
