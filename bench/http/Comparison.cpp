#include "bench/http/Comparison.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/http/ApacheServer.h"
#include "bench/http/HostServer.h"
#include "bench/http/LoadGenerator.h"
#include "bench/http/Report.h"
#include "bench/http/Requests.h"
#include "bench/http/Results.h"
#include "harness/RedisServer.h"
#include "harness/TemporaryDirectory.h"
#include "harness/TestRealm.h"

namespace negauth::bench::http {
namespace {

// Tokens for the first, uncounted round, which finds how many each measurement needs.
constexpr std::size_t kCalibrationTokens = 3000;
// Tokens per measurement beyond what the fastest rate seen so far would use up.
constexpr double kTokenMargin = 1.5;
constexpr std::size_t kMaxTokens = 500'000;
// Hosts in the farm mode's farm.
constexpr int kFarmHosts = 3;

// Apache serves this file; the host answers with a record of about the same size.
constexpr const char* kApacheBody = "user=alice@TEST.LOCAL scheme=Negotiate package=Kerberos\n";

Sample SampleOf(const LoadResult& result) {
    return {result.PerSecond(), result.PercentileMs(0.50), result.PercentileMs(0.99),
            result.Trouble(), result.exhausted};
}

// One server process, for the checks before measuring and a failure's message.
struct Server {
    std::string name;
    int port = 0;
    std::string log;  // where it writes its errors
};

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

class Comparison {
public:
    explicit Comparison(const BenchOptions& options)
        : options_(options), work_("negauth-http-bench") {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        workers_ = options.workers > 0 ? options.workers : static_cast<int>(cores);
        mintThreads_ = options.mintThreads > 0 ? options.mintThreads
                                               : static_cast<int>(std::max(2u, cores / 2));
        cores_ = static_cast<int>(cores);
    }

    int Run() {
        const std::string loadBefore = LoadAverage();
        StartServers();
        for (const Server& server : servers_) {
            Check(server);
        }
        if (options_.farm) {
            CheckSharedStore();
        }
        Calibrate();
        for (int round = 0; round < options_.rounds; ++round) {
            Round(round);
        }
        results_.conditions = std::to_string(cores_) +
                              " CPUs, shared with other work; load "
                              "average " +
                              loadBefore + " before, " + LoadAverage() + " after" + setup_;
        PrintReport(results_, std::cout);
        const bool clean = std::all_of(
            results_.authenticated.begin(), results_.authenticated.end(), [](const auto& byC) {
                return std::all_of(byC.begin(), byC.end(), [](const auto& rounds) {
                    return std::all_of(rounds.begin(), rounds.end(),
                                       [](const Sample& s) { return s.Clean(); });
                });
            });
        return clean ? 0 : 1;
    }

private:
    void StartServers() {
        if (options_.farm) {
            StartFarm();
        } else {
            StartHostsAndApaches();
        }
        results_.farm = options_.farm;
        results_.connections = options_.connections;
        results_.challengeConnections = options_.challengeConnections;
        results_.rounds = options_.rounds;
        results_.seconds = std::chrono::duration<double>(options_.duration).count();
        results_.authenticated.assign(
            results_.targets.size(), std::vector<std::vector<Sample>>(results_.connections.size()));
        results_.challenges.assign(results_.targets.size(), {});
        estimates_.assign(results_.targets.size(),
                          std::vector<double>(results_.connections.size(), 0));
    }

    void StartHostsAndApaches() {
        const std::string program = options_.hostProgram;
        Add("host", {Start(program, 1, "host", options_.hostArguments)}, false);
        if (options_.withApache) {
            if (!ApacheServer::Available()) {
                throw std::runtime_error(
                    "Apache with mod_auth_gssapi is not installed (apache2, "
                    "libapache2-mod-auth-gssapi)");
            }
            apacheBound_ = std::make_unique<ApacheServer>(
                realm_.Path("keytab"), realm_.Path("krb5.conf"), true, kApacheBody);
            AddApache("Apache, bound on", *apacheBound_);
        }
        if (HostServer::HasWorkers(program)) {
            Add("host --workers " + std::to_string(workers_),
                {Start(program, workers_, "host-workers", options_.hostArguments)}, false);
        } else {
            std::cerr << "this host has no --workers: its rows are left out\n";
        }
        if (options_.withApache) {
            apacheUnbound_ = std::make_unique<ApacheServer>(
                realm_.Path("keytab"), realm_.Path("krb5.conf"), false, kApacheBody);
            AddApache("Apache, bound off", *apacheUnbound_);
        }
    }

    // Three hosts standing for three machines, each with its own file replay cache and a third
    // of the cores, and one host alone with as many: all four refuse what any of them accepted,
    // through one Redis.
    void StartFarm() {
        redis_ = std::make_unique<harness::RedisServer>(Folder("redis"));
        const int ioThreads = std::max(1, cores_ / kFarmHosts);
        std::vector<std::string> arguments{"--io-threads", std::to_string(ioThreads),
                                           "--replay-store", redis_->Url("negauth-http-bench:")};
        arguments.insert(arguments.end(), options_.hostArguments.begin(),
                         options_.hostArguments.end());
        std::vector<int> ports;
        for (int i = 1; i <= kFarmHosts; ++i) {
            ports.push_back(Start(options_.hostProgram, 1, "farm-" + std::to_string(i), arguments));
        }
        Add(std::to_string(kFarmHosts) + " hosts", ports, false);
        Add("one host", {Start(options_.hostProgram, 1, "one-host", arguments)}, true);
        setup_ = "; every host one process with --io-threads " + std::to_string(ioThreads) +
                 ", one Redis on loopback for all";
    }

    // Starts a host in a folder of its own, which it is then known by; its port.
    int Start(const std::string& program, int workers, const std::string& name,
              const std::vector<std::string>& arguments) {
        hosts_.push_back(std::make_unique<HostServer>(program, workers, Folder(name), arguments));
        servers_.push_back({name, hosts_.back()->Port(), hosts_.back()->Log()});
        return hosts_.back()->Port();
    }

    void AddApache(const std::string& name, ApacheServer& apache) {
        servers_.push_back({name, apache.Port(), apache.Log()});
        Add(name, {apache.Port()}, true);
    }

    std::string Folder(const std::string& name) {
        const std::string folder = work_ / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    void Add(const std::string& name, const std::vector<int>& ports, bool baseline) {
        results_.targets.push_back({name, ports, baseline});
    }

    // The end of a server's log, for a failure's message.
    static std::string LogTail(const Server& server) {
        const std::string log = harness::ReadFile(server.log);
        return "\n" + server.log + ":\n" +
               log.substr(log.size() - std::min<std::size_t>(log.size(), 3000));
    }

    // That the server checks every token: two fresh ones on one connection are served, the
    // first one again is refused (by the replay cache); and that it challenges a request
    // without credentials. A server that failed this would make the figures meaningless.
    static void Check(const Server& server) {
        std::vector<std::string> requests = AuthenticatedRequests(2, 1);
        requests.push_back(requests.front());
        RequestSource tokens = RequestSource::Once(std::move(requests));
        const LoadResult served =
            RunLoad({{server.port}, 1, std::chrono::seconds(30), 200}, tokens);
        if (served.expected != 2 || served.unexpected != 1 || served.failed != 0) {
            throw std::runtime_error(server.name + ": of two fresh tokens and a replay, " +
                                     std::to_string(served.expected) + " were served (status " +
                                     std::to_string(served.unexpectedStatus) + " otherwise)" +
                                     LogTail(server));
        }
        RequestSource challenge = RequestSource::Repeated(UnauthenticatedRequest());
        const LoadResult challenged =
            RunLoad({{server.port}, 1, std::chrono::milliseconds(100), 401}, challenge);
        if (challenged.expected == 0 || !challenged.Clean()) {
            throw std::runtime_error(server.name + " does not answer 401 without credentials" +
                                     LogTail(server));
        }
    }

    // That the hosts share their replay tags: a token the first host served is refused by each
    // of the others. Without this the farm's figure would be that of three unguarded hosts.
    void CheckSharedStore() {
        const std::string token = AuthenticatedRequests(1, 1).front();
        for (std::size_t s = 0; s < servers_.size(); ++s) {
            RequestSource once = RequestSource::Once({token});
            const LoadResult result =
                RunLoad({{servers_[s].port}, 1, std::chrono::seconds(30), 200}, once);
            const bool first = s == 0;
            if (result.expected != (first ? 1u : 0u) || result.unexpected != (first ? 0u : 1u) ||
                result.failed != 0) {
                throw std::runtime_error(
                    servers_[s].name +
                    (first ? " did not serve a fresh token"
                           : " served a token " + servers_.front().name + " had served") +
                    LogTail(servers_[s]));
            }
        }
    }

    // An uncounted round with a fixed number of tokens: it warms every server up and tells how
    // many tokens a measurement needs.
    void Calibrate() {
        std::cerr << "calibrating, " << mintThreads_ << " threads make the tokens\n";
        for (std::size_t c = 0; c < results_.connections.size(); ++c) {
            for (std::size_t t = 0; t < results_.targets.size(); ++t) {
                const Sample sample = Authenticated(t, c, kCalibrationTokens);
                estimates_[t][c] = sample.perSecond;
            }
        }
    }

    // Host and Apache alternate, in the opposite order every other round, so that a change of
    // the machine's speed falls on both alike.
    void Round(int round) {
        std::vector<std::size_t> order(results_.targets.size());
        for (std::size_t t = 0; t < order.size(); ++t) {
            order[t] = t;
        }
        if (round % 2 == 1) {
            std::reverse(order.begin(), order.end());
        }
        for (std::size_t c = 0; c < results_.connections.size(); ++c) {
            for (const std::size_t t : order) {
                const double seconds = std::chrono::duration<double>(options_.duration).count();
                const auto tokens =
                    static_cast<std::size_t>(std::ceil(estimates_[t][c] * seconds * kTokenMargin) +
                                             4.0 * results_.connections[c]);
                const Sample sample = Authenticated(t, c, std::min(tokens, kMaxTokens));
                estimates_[t][c] = std::max(estimates_[t][c], sample.perSecond);
                results_.authenticated[t][c].push_back(sample);
                Progress(round, results_.targets[t], results_.connections[c], sample);
            }
        }
        for (const std::size_t t : order) {
            RequestSource challenge = RequestSource::Repeated(UnauthenticatedRequest());
            const Target& target = results_.targets[t];
            const Sample sample = SampleOf(RunLoad(
                {target.ports, results_.challengeConnections, options_.duration, 401}, challenge));
            results_.challenges[t].push_back(sample);
            Progress(round, target, results_.challengeConnections, sample, " (401s)");
        }
    }

    Sample Authenticated(std::size_t target, std::size_t connections, std::size_t tokens) {
        RequestSource requests = RequestSource::Once(AuthenticatedRequests(tokens, mintThreads_));
        return SampleOf(RunLoad({results_.targets[target].ports, results_.connections[connections],
                                 options_.duration, 200},
                                requests));
    }

    void Progress(int round, const Target& target, int connections, const Sample& sample,
                  const char* what = "") {
        char line[320];
        std::snprintf(
            line, sizeof line,
            "round %d/%d, %2d connections, %-20s %8.0f/s  p50 %6.2f ms  p99 %6.2f ms%s%s%s%s\n",
            round + 1, options_.rounds, connections, target.name.c_str(), sample.perSecond,
            sample.p50Ms, sample.p99Ms, what,
            sample.Clean() ? "" : "  NOT CLEAN: ", sample.trouble.c_str(),
            sample.exhausted ? "  (tokens ran out)" : "");
        std::cerr << line;
    }

    const BenchOptions& options_;
    harness::TestRealm realm_;
    harness::TemporaryDirectory work_;
    int workers_ = 1;
    int mintThreads_ = 2;
    int cores_ = 1;
    std::unique_ptr<harness::RedisServer> redis_;  // the farm's replay store
    std::vector<std::unique_ptr<HostServer>> hosts_;
    std::unique_ptr<ApacheServer> apacheBound_;
    std::unique_ptr<ApacheServer> apacheUnbound_;
    std::vector<Server> servers_;  // every process started, in the order started
    std::string setup_;            // how the servers were set up, where the names do not say
    Results results_;
    std::vector<std::vector<double>> estimates_;  // [target][connections index]: req/s
};

}  // namespace

int RunComparison(const BenchOptions& options) {
    return Comparison(options).Run();
}

}  // namespace negauth::bench::http
