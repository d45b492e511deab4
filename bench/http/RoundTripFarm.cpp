/*
 * Measures how the round trip to a shared Redis replay store affects the sign-in rate of one or
 * more proxy hosts and the latency of anonymous requests beside them. Run starts Redis, then the
 * hosts that are given its URL, proves that they share replay tags, lists the configurations and
 * calibrates each before the measured rounds. Measure does the work for one configuration, and its
 * rate feeds the estimate that sizes the token supply of the next round. With a namespace prefix
 * the servers run in separate network namespaces with adjustable delay; without one all run on
 * loopback at 0 ms.
 */
#include "bench/http/RoundTripFarm.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench/http/FarmNetwork.h"
#include "bench/http/HostServer.h"
#include "bench/http/LoadGenerator.h"
#include "bench/http/PacedClient.h"
#include "bench/http/Requests.h"
#include "bench/http/RoundTripReport.h"
#include "harness/Process.h"
#include "harness/RedisServer.h"
#include "harness/TemporaryDirectory.h"
#include "harness/TestRealm.h"

namespace negauth::bench::http {
namespace {

// The supply for a calibration run, when no rate is known yet to size it by.
constexpr std::size_t kCalibrationTokens = 3000;
// The machine's speed changes 1.7x within seconds: a faster second must not run out of tokens.
constexpr double kTokenMargin = 2.0;
// Caps what Round asks for. With a margin of 2 and a duration of 10 s, the cap takes hold at about
// 25,000 sign-ins/s; a faster configuration may run out, which its sample then records.
constexpr std::size_t kMaxTokens = 500'000;
// The anonymous probe: one request a millisecond.
constexpr auto kProbePeriod = std::chrono::milliseconds(1);
// Turns of the probe alone and beside the steady load within one measurement.
constexpr int kProbeTurns = 4;
// The Kerberos load beside the probe: 1,000 sign-ins/s offered per host, from clients at a steady
// pace, so that what the probe shows is the hosts' own waiting, not a saturated machine's queue.
// The proxy hands connections to its I/O threads in turn: with 16 of them per host beside the
// probe's, the probe's thread serves a few of them too (with 8 it had a thread to itself about
// one time in five, at 5 threads).
constexpr int kLightClientsPerHost = 16;
// Each client offers one request per 16 ms, or 62.5 a second, so 16 of them offer the 1,000 per
// host. Change this together with the client count.
constexpr auto kLightPeriod = std::chrono::milliseconds(16);
constexpr auto kPingInterval = std::chrono::milliseconds(20);
// After a change of delay, for the packets queued under the old one to drain.
constexpr auto kSettle = std::chrono::milliseconds(200);
constexpr int kRedisPort = 6379;
// Ends the store URL in both the loopback and the namespace setup. All hosts get the same URL, so
// they look for replay tags under the same prefix.
constexpr const char* kPrefix = "negauth-rtt-bench:";

// The first field of /proc/loadavg is the one-minute average. The result is empty when the file
// can't be read.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

// Adds `part`'s answers to `total`'s (the latencies unsorted; the caller keeps the time).
void Merge(LoadResult& total, const LoadResult& part) {
    total.expected += part.expected;
    // The status and the failure text are those of the first part that had any, so each test must
    // come before its count is added.
    if (total.unexpected == 0) {
        total.unexpectedStatus = part.unexpectedStatus;
    }
    total.unexpected += part.unexpected;
    if (total.failed == 0) {
        total.firstFailure = part.firstFailure;
    }
    total.failed += part.failed;
    total.exhausted = total.exhausted || part.exhausted;
    total.latencyMicros.insert(total.latencyMicros.end(), part.latencyMicros.begin(),
                               part.latencyMicros.end());
}

// -1 stands for no latencies at all, so an empty measurement can't pass for a very fast one.
// Measure sorts the merged latencies before it calls this.
double Ms(const LoadResult& result, double fraction) {
    return result.latencyMicros.empty() ? -1 : result.PercentileMs(fraction);
}

// Owns all servers of the run. Members are destroyed in reverse order of declaration: the hosts go
// before Redis, and both before the network, the work folder and the realm they were started with.
// Keep that order when adding a member.
class RoundTripFarm {
public:
    explicit RoundTripFarm(const BenchOptions& options)
        : options_(options), work_("negauth-http-rtt") {
        // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
        cores_ = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        mintThreads_ = options.mintThreads > 0 ? options.mintThreads : std::max(2, cores_ / 2);
        // Whether network_ holds a value is the one switch between namespaces and loopback for all
        // later steps.
        if (!options.netnsPrefix.empty()) {
            network_.emplace(options.netnsPrefix, options.wireFolder);
        }
    }

    // The order matters: StartHosts needs the URL from StartRedis, Configure needs the started
    // programs, and Calibrate fills the estimates that Round reads.
    int Run() {
        // Taken before any server starts, so it shows what else the machine was doing.
        const std::string loadBefore = LoadAverage();
        StartRedis();
        StartHosts();
        CheckSharedStore();
        Configure();
        Calibrate();
        for (int round = 0; round < options_.rounds; ++round) {
            Round(round);
        }
        results_.conditions =
            std::to_string(cores_) + " CPUs, shared with other work; load average " + loadBefore +
            " before, " + LoadAverage() + " after; every host one " + "process with --io-threads " +
            std::to_string(ioThreads_) + ", the store's policy closed";
        PrintRoundTripReport(results_, std::cout);
        // Trouble in any measured round makes the exit code 1, though the report is still printed
        // in full. Running out of tokens alone does not.
        for (const RoundTripConfiguration& configuration : results_.configurations) {
            for (const RoundTripSample& sample : configuration.rounds) {
                if (!sample.trouble.empty()) {
                    return 1;
                }
            }
        }
        return 0;
    }

private:
    void StartRedis() {
        const std::string folder = Folder("redis");
        if (!network_) {
            loopbackRedis_ = std::make_unique<harness::RedisServer>(folder);
            redisUrl_ = loopbackRedis_->Url(kPrefix);
            return;
        }
        std::vector<std::string> argv = network_->RedisLauncher();
        // The launcher's arguments come first and the server's command follows. Snapshots and the
        // append-only file are off, so disk writes don't mix with the timings, and protected mode
        // is off because the hosts connect from other addresses without a password.
        argv.insert(argv.end(),
                    {harness::FindProgram("redis-server"), "--bind", FarmNetwork::RedisAddress(),
                     "--port", std::to_string(kRedisPort), "--save", "", "--appendonly", "no",
                     "--protected-mode", "no", "--dir", folder});
        redis_ = std::make_unique<harness::BackgroundProcess>(argv, folder + "/redis.log");
        std::vector<std::string> ping = network_->RedisLauncher();
        ping.insert(ping.end(),
                    {harness::FindProgram("redis-cli"), "-h", FarmNetwork::RedisAddress(), "-p",
                     std::to_string(kRedisPort), "ping"});
        // Waits for an answer to a ping, since a started process may not be listening yet. It
        // pings up to 101 times with 50 ms between, about 5 s plus the pings' own time, and gives
        // up at once if the server has exited.
        for (int attempt = 0;; ++attempt) {
            if (harness::RunProcess(ping).output.find("PONG") != std::string::npos) {
                break;
            }
            if (attempt == 100 || !redis_->Running()) {
                throw std::runtime_error("redis-server did not start in its namespace:\n" +
                                         harness::ReadFile(folder + "/redis.log"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        redisUrl_ = "redis://" + FarmNetwork::RedisAddress() + ":" + std::to_string(kRedisPort) +
                    "/" + kPrefix;
    }

    // Every host namespace runs one process of each program, on a port of its own, all of them
    // sharing Redis.
    void StartHosts() {
        // Shares the cores out among the hosts: with three hosts, 8 cores give 2 I/O threads each,
        // and fewer than 3 cores still give 1.
        ioThreads_ = std::max(1, cores_ / FarmNetwork::kHosts);
        std::vector<std::string> arguments{"--io-threads", std::to_string(ioThreads_),
                                           "--replay-store", redisUrl_};
        arguments.insert(arguments.end(), options_.hostArguments.begin(),
                         options_.hostArguments.end());
        // A program's position here is its number from now on: the first index of hosts_ and
        // ports_, the program field of a configuration and the letter in Progress.
        std::vector<std::string> programs{options_.hostProgram};
        if (!options_.versusProgram.empty()) {
            programs.push_back(options_.versusProgram);
        }
        for (std::size_t p = 0; p < programs.size(); ++p) {
            results_.programs.push_back(programs[p]);
            hosts_.emplace_back();
            ports_.emplace_back();
            for (int host = 1; host <= FarmNetwork::kHosts; ++host) {
                const std::string folder =
                    Folder("p" + std::to_string(p + 1) + "-h" + std::to_string(host));
                if (network_) {
                    hosts_[p].push_back(std::make_unique<HostServer>(
                        programs[p], 1, folder, arguments, network_->HostLauncher(host),
                        FarmNetwork::HostAddress(host)));
                } else {
                    hosts_[p].push_back(
                        std::make_unique<HostServer>(programs[p], 1, folder, arguments));
                }
                // Read back from the server just started, so that loads reach the port it really
                // uses.
                ports_[p].push_back(hosts_[p].back()->Port());
            }
        }
        // One address per host number, shared by both programs. On loopback they are all the same
        // and the ports alone tell the hosts apart.
        for (int host = 1; host <= FarmNetwork::kHosts; ++host) {
            addresses_.push_back(network_ ? FarmNetwork::HostAddress(host) : "127.0.0.1");
        }
        results_.network =
            network_ ? "three proxies in network namespaces of their own, Redis in another, the "
                       "load generator and the KDC in a fifth; each host's link to Redis through "
                       "its own vde wirefilter (the delay half each way), its link to the load "
                       "generator direct"
                     : "three proxies and Redis on loopback, NO DELAY (no network namespaces "
                       "with wirefilter: vde-switch and vde-wirefilter are needed, and root); "
                       "only the 0 ms rows are measured";
    }

    // Settings of the first `hosts` hosts of program `program`, for a load or the probe.
    LoadSettings Hosts(std::size_t program, int hosts, int connections,
                       std::chrono::milliseconds duration, int status) const {
        LoadSettings settings;
        // Takes the first `hosts` ports, so `hosts` must not exceed the number started for the
        // program.
        settings.ports.assign(ports_[program].begin(), ports_[program].begin() + hosts);
        settings.connections = connections;
        settings.duration = duration;
        settings.expectedStatus = status;
        return settings;
    }
    std::vector<std::string> Addresses(int hosts) const {
        return {addresses_.begin(), addresses_.begin() + hosts};
    }

    // That the hosts share their replay tags: a token one host served is refused by the others
    // (of either program). Without this the figures would be those of unguarded hosts.
    void CheckSharedStore() {
        for (std::size_t p = 0; p < hosts_.size(); ++p) {
            // Each program is checked with a fresh token of its own, which then goes to its hosts
            // one after another.
            const std::string token = AuthenticatedRequests(1, 1).front();
            for (std::size_t h = 0; h < hosts_[p].size(); ++h) {
                // A new source for every host sends the same token once more; a source already
                // used up would send nothing.
                RequestSource once = RequestSource::Once({token});
                LoadSettings settings = Hosts(p, 1, 1, std::chrono::seconds(30), 200);
                // Replaces the ports chosen by Hosts, so that this load reaches host h alone.
                settings.ports = {ports_[p][h]};
                const LoadResult result = RunLoad(settings, once, {addresses_[h]});
                const bool first = h == 0;
                // The first host must give one expected answer and no other; each later host must
                // give none expected and one with another status. A lost answer fits neither case
                // and ends the run as well.
                if (result.expected != (first ? 1u : 0u) ||
                    result.unexpected != (first ? 0u : 1u)) {
                    throw std::runtime_error(hosts_[p][h]->Log() +
                                             (first ? ": did not serve a fresh token"
                                                    : ": served a token host 1 had served") +
                                             ":\n" + harness::ReadFile(hosts_[p][h]->Log()));
                }
            }
        }
    }

    void Configure() {
        // 0 ms is measured in any case, as the figure to compare the delays with. Other round
        // trips need the network. Two programs, two farm sizes and one extra delay make 2 x 2 x 2
        // = 8 configurations.
        std::vector<double> trips{0};
        if (network_) {
            trips.insert(trips.end(), options_.roundTrips.begin(), options_.roundTrips.end());
        }
        for (std::size_t p = 0; p < hosts_.size(); ++p) {
            for (const int hosts : options_.farmHosts) {
                for (const double ms : trips) {
                    results_.configurations.push_back({static_cast<int>(p), hosts, ms, {}});
                }
            }
        }
        // Runs parallel to the configurations, index by index, so neither list may be reordered
        // alone.
        estimates_.assign(results_.configurations.size(), 0);
        // Just the first of the requested concurrencies is used here, and the list must not be
        // empty.
        results_.connections = options_.connections.front();
        results_.rounds = options_.rounds;
        results_.seconds = std::chrono::duration<double>(options_.duration).count();
    }

    void SetRoundTrip(double ms) {
        // Skips the change and its settling time when the delay is already in place. currentMs_
        // starts at 0, so a first configuration of 0 ms touches nothing.
        if (network_ && ms != currentMs_) {
            network_->SetRoundTrip(ms);
            currentMs_ = ms;
            std::this_thread::sleep_for(kSettle);
        }
    }

    void Calibrate() {
        std::cerr << "calibrating, " << mintThreads_ << " threads make the tokens\n";
        // Keeps the rate alone from each run; these samples are not added to the configurations'
        // rounds and so stay out of the report.
        for (std::size_t c = 0; c < results_.configurations.size(); ++c) {
            estimates_[c] =
                Measure(results_.configurations[c], kCalibrationTokens).signInsPerSecond;
        }
    }

    // The configurations in turn, in the opposite order every other round, so that a change of
    // the machine's speed falls on all alike.
    void Round(int round) {
        // An order of indexes is reversed rather than the configurations themselves: 0, 1, 2 in
        // one round and 2, 1, 0 in the next.
        std::vector<std::size_t> order(results_.configurations.size());
        for (std::size_t c = 0; c < order.size(); ++c) {
            order[c] = c;
        }
        if (round % 2 == 1) {
            std::reverse(order.begin(), order.end());
        }
        const double seconds = std::chrono::duration<double>(options_.duration).count();
        for (const std::size_t c : order) {
            RoundTripConfiguration& configuration = results_.configurations[c];
            // At an estimated 5,000/s, 10 s and 64 connections this is 5,000 x 10 x 2 + 256 =
            // 100,256 tokens. The last term leaves some for every connection even when the
            // estimate is 0.
            const auto tokens = static_cast<std::size_t>(
                std::ceil(estimates_[c] * seconds * kTokenMargin) + 4.0 * results_.connections);
            const RoundTripSample sample = Measure(configuration, std::min(tokens, kMaxTokens));
            // The estimate can rise but not fall, so one slow round doesn't leave the next one
            // short of tokens.
            estimates_[c] = std::max(estimates_[c], sample.signInsPerSecond);
            configuration.rounds.push_back(sample);
            Progress(round, configuration, sample);
        }
    }

    // Tokens first, so that minting them disturbs no measurement; the sign-ins/s under full load
    // with the pings beside it; then the anonymous probe, alone and beside a light Kerberos load.
    RoundTripSample Measure(const RoundTripConfiguration& configuration, std::size_t tokens) {
        SetRoundTrip(configuration.roundTripMs);
        const int hosts = configuration.hosts;
        const auto program = static_cast<std::size_t>(configuration.program);
        const double seconds = std::chrono::duration<double>(options_.duration).count();
        // Enough for the paced clients over all turns together, with the same margin: 3 hosts for
        // 10 s use 3 x 16 x 10 / 0.016 = 30,000, so about 60,000 are made.
        const auto lightTokens = static_cast<std::size_t>(
            std::ceil(hosts * kLightClientsPerHost * seconds /
                      std::chrono::duration<double>(kLightPeriod).count() * kTokenMargin));
        RequestSource requests = RequestSource::Once(AuthenticatedRequests(tokens, mintThreads_));
        RequestSource light = RequestSource::Once(AuthenticatedRequests(lightTokens, mintThreads_));
        RoundTripSample sample;

        std::future<std::vector<double>> pings;
        if (network_) {
            // Five pings fewer than fit in the duration, so that they end before the load does: 10
            // s gives 500 - 5 = 495. Very short runs still get 5.
            const int count = std::max(5, static_cast<int>(options_.duration / kPingInterval) - 5);
            // `count` is captured by copy because its block ends while the pings may still be
            // running.
            pings = std::async(std::launch::async,
                               [&, count] { return network_->PingRedis(1, count, kPingInterval); });
        }
        const LoadResult load =
            RunLoad(Hosts(program, hosts, results_.connections, options_.duration, 200), requests,
                    Addresses(hosts));
        // On loopback no pings were started and the future is invalid, so get() must not be
        // called. Otherwise it waits for them and passes on an exception they threw.
        if (pings.valid()) {
            sample.pingMs = pings.get();
        }

        // The probe alone and beside the steady load in short turns, so that the machine's
        // changes of speed fall on both alike.
        RequestSource anonymous = RequestSource::Repeated(UnauthenticatedRequest());
        // The turns together last one duration for each half, alone and beside: 10 s gives 2.5 s a
        // turn.
        const auto slice = options_.duration / kProbeTurns;
        LoadResult idle;
        LoadResult underLoad;
        LoadResult lightLoad;
        for (int turn = 0; turn < kProbeTurns; ++turn) {
            const LoadResult alone = RunPaced(Hosts(program, hosts, 1, slice, 401),
                                              Addresses(hosts), anonymous, kProbePeriod);
            Merge(idle, alone);
            // Merge leaves the time alone; these turns follow one another, so their seconds add
            // up.
            idle.seconds += alone.seconds;
            std::vector<std::future<LoadResult>> clients;
            for (int host = 0; host < hosts; ++host) {
                for (int c = 0; c < kLightClientsPerHost; ++c) {
                    // `host` is copied because the loop changes it while the clients start. What
                    // is captured by reference outlives the tasks, whose futures are waited for
                    // within the turn.
                    clients.push_back(std::async(std::launch::async, [&, host] {
                        LoadSettings settings = Hosts(program, hosts, 1, slice, 200);
                        // Ties each client to one host, so every host gets its full share of the
                        // light load. The clients draw their tokens from one shared source, whose
                        // Next can be called from several threads.
                        settings.ports = {ports_[program][static_cast<std::size_t>(host)]};
                        return RunPaced(settings, {addresses_[static_cast<std::size_t>(host)]},
                                        light, kLightPeriod);
                    }));
                }
            }
            const LoadResult beside = RunPaced(Hosts(program, hosts, 1, slice, 401),
                                               Addresses(hosts), anonymous, kProbePeriod);
            Merge(underLoad, beside);
            underLoad.seconds += beside.seconds;
            double longest = 0;
            for (std::future<LoadResult>& client : clients) {
                const LoadResult part = client.get();
                Merge(lightLoad, part);
                // The clients run side by side, so a turn counts as its longest client and not as
                // their sum. Summing 16 clients of 2.5 s would give 40 s and a rate 16 times too
                // low.
                longest = std::max(longest, part.seconds);
            }
            lightLoad.seconds += longest;
        }
        // The turns were appended one after another, so the latencies must be sorted as a whole
        // before percentiles are taken.
        std::sort(idle.latencyMicros.begin(), idle.latencyMicros.end());
        std::sort(underLoad.latencyMicros.begin(), underLoad.latencyMicros.end());

        sample.signInsPerSecond = load.PerSecond();
        sample.lightPerSecond = lightLoad.PerSecond();
        sample.anonymousP50Ms = Ms(underLoad, 0.50);
        sample.anonymousP99Ms = Ms(underLoad, 0.99);
        sample.idleP99Ms = Ms(idle, 0.99);
        // The anonymous source repeats one request and can't run out, so just the two token-fed
        // loads count here.
        sample.exhausted = load.exhausted || lightLoad.exhausted;
        // Gathers the trouble of all four loads into one text, separated by semicolons; it stays
        // empty when each was clean, which is what Run's exit code depends on.
        for (const LoadResult* part :
             std::initializer_list<const LoadResult*>{&load, &lightLoad, &idle, &underLoad}) {
            if (!part->Clean()) {
                sample.trouble += (sample.trouble.empty() ? "" : "; ") + part->Trouble();
            }
        }
        return sample;
    }

    void Progress(int round, const RoundTripConfiguration& configuration,
                  const RoundTripSample& sample) {
        char line[400];
        // Stays a dash on loopback, where no pings are taken.
        char seen[32] = "-";
        if (!sample.pingMs.empty()) {
            std::snprintf(seen, sizeof seen, "%.2f", sample.pingMs[sample.pingMs.size() / 2]);
        }
        std::snprintf(line, sizeof line,
                      "round %d/%d, %c, %d host(s), rtt %g ms (seen p50 %s ms): %8.0f sign-ins/s; "
                      "beside %.0f/s anonymous p50 %.2f p99 %.2f ms (idle p99 %.2f)%s%s%s\n",
                      round + 1, options_.rounds, static_cast<char>('A' + configuration.program),
                      configuration.hosts, configuration.roundTripMs, seen, sample.signInsPerSecond,
                      sample.lightPerSecond, sample.anonymousP50Ms, sample.anonymousP99Ms,
                      sample.idleP99Ms,
                      sample.trouble.empty() ? "" : "  NOT CLEAN: ", sample.trouble.c_str(),
                      sample.exhausted ? "  (tokens ran out)" : "");
        // Goes to the error stream, so the report on standard output can be redirected without
        // progress lines in it.
        std::cerr << line;
    }

    std::string Folder(const std::string& name) {
        const std::string folder = work_ / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    const BenchOptions& options_;
    harness::TestRealm realm_;
    harness::TemporaryDirectory work_;
    std::optional<FarmNetwork> network_;
    int cores_ = 1;
    int mintThreads_ = 2;
    int ioThreads_ = 1;
    double currentMs_ = 0;
    // At most one of these two is set: this one on loopback, redis_ in a namespace.
    std::unique_ptr<harness::RedisServer> loopbackRedis_;
    std::unique_ptr<harness::BackgroundProcess> redis_;
    std::string redisUrl_;
    std::vector<std::vector<std::unique_ptr<HostServer>>> hosts_;  // [program][host]
    std::vector<std::vector<int>> ports_;                          // [program][host]
    std::vector<std::string> addresses_;                           // [host]
    RoundTripResults results_;
    std::vector<double> estimates_;  // [configuration]: sign-ins/s
};

}  // namespace

// The farm is a temporary, so its members are destroyed before the caller gets the exit code.
int RunRoundTripFarm(const BenchOptions& options) {
    return RoundTripFarm(options).Run();
}

}  // namespace negauth::bench::http
