// Acceptor throughput: exchanges per second with 1, 2, 4 and 8 threads, the library on its
// process-wide acceptor credential, each thread accepting tokens it made beforehand (so that only
// accepting is timed). Raw GSS-API accepts the same kind of tokens twice over: with one acceptor
// credential shared by all threads, as the library's handle is shared, and with a credential of
// each thread's own, the most a process can get out of MIT's acceptor.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"

namespace negauth::bench {
namespace {

using harness::CachedCredential;
using harness::GssClient;

const int kThreadCounts[] = {1, 2, 4, 8};

// Kerberos tokens for one thread, each a new authenticator, so that none is a replay.
std::vector<Bytes> MakeTokens(std::int64_t count) {
    const GssClient client = GssClient::KerberosFromCache("localhost", CachedCredential::Shared);
    std::vector<Bytes> tokens;
    tokens.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        GssContext context;
        tokens.push_back(client.Step(context));
    }
    return tokens;
}

// The raw acceptor credential every thread shares, as the library's is shared. Kept until the
// process ends, like the library's.
const RawAcceptor& SharedRawAcceptor() {
    static const auto* acceptor = new RawAcceptor;
    return *acceptor;
}

// Every thread enters the loop, even after an error, since the timer starts and stops on a
// barrier that all of them must reach.
template <typename Accept>
void Throughput(benchmark::State& state, Accept&& accept) {
    std::vector<Bytes> tokens;
    bool ready = true;
    try {
        BenchRealm();
        SharedRawAcceptor();
        tokens = MakeTokens(state.max_iterations);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        ready = false;
    }
    std::size_t next = 0;
    bool failed = false;
    for (auto _ : state) {
        failed = !accept(tokens[next++]) || failed;
    }
    if (!ready) {
        return;
    }
    if (failed) {
        state.SkipWithError("an exchange failed");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LibraryThroughput(benchmark::State& state) {
    Throughput(state, [](const Bytes& token) {
        NegotiateAuthenticator server;
        Text reply;
        Text user;
        Text domain;
        const std::int32_t status =
            server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
        server.Dispose();
        return status == SEC_E_OK;
    });
}

bool RawAccept(const RawAcceptor& acceptor, const Bytes& token) {
    GssContext context;
    Bytes reply;
    std::string peer;
    try {
        return acceptor.Accept(context, token, reply, peer);
    } catch (const std::exception&) {
        return false;
    }
}

void BM_RawThroughput(benchmark::State& state) {
    Throughput(state, [](const Bytes& token) { return RawAccept(SharedRawAcceptor(), token); });
}

void BM_RawOwnCredentialThroughput(benchmark::State& state) {
    std::unique_ptr<RawAcceptor> own;
    try {
        BenchRealm();
        own = std::make_unique<RawAcceptor>();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    Throughput(state, [&own](const Bytes& token) { return own && RawAccept(*own, token); });
}

double Rate(const RunCollector::Run& run) {
    return run.counters.at("items_per_second").value;
}

// A benchmark function and the name it is registered under.
struct Named {
    const char* name;
    void (*function)(benchmark::State&);
};

}  // namespace

void RegisterThroughputBenchmarks(const Options& options) {
    // By thread count first, so that the figures compared with each other are taken close
    // together in time; within a thread count the library goes first and last in turn.
    const Named library{"BM_LibraryThroughput", &BM_LibraryThroughput};
    const Named raw{"BM_RawThroughput", &BM_RawThroughput};
    const Named rawOwn{"BM_RawOwnCredentialThroughput", &BM_RawOwnCredentialThroughput};
    bool libraryFirst = true;
    for (const int threads : kThreadCounts) {
        for (const Named& named :
             libraryFirst ? std::array{library, raw, rawOwn} : std::array{rawOwn, raw, library}) {
            benchmark::RegisterBenchmark(named.name, named.function)
                ->Setup(FreshReplayCache)
                ->Iterations(options.Scaled(2000))
                ->UseRealTime()
                ->Threads(threads);
        }
        libraryFirst = !libraryFirst;
    }
}

namespace {

// Exchanges per second at each thread count, then the speed-up of each side over its own
// single thread.
void AddComparison(const RunCollector& runs, Table& table, const std::string& title,
                   const std::string& rawColumn, const char* rawName) {
    table.Section(title, {"", "library", rawColumn, "ratio"});
    const RunCollector::Run* libraryOne = nullptr;
    const RunCollector::Run* rawOne = nullptr;
    std::vector<TableRow> speedups;
    for (const int threads : kThreadCounts) {
        const auto* library = runs.Find("BM_LibraryThroughput", threads);
        const auto* raw = runs.Find(rawName, threads);
        if (library == nullptr || raw == nullptr) {
            continue;
        }
        if (threads == 1) {
            libraryOne = library;
            rawOne = raw;
        }
        const std::string label = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        table.Add({label, FormatRate(Rate(*library)), FormatRate(Rate(*raw)),
                   FormatRatio(Rate(*library) / Rate(*raw))});
        if (threads > 1 && libraryOne != nullptr) {
            const double librarySpeedup = Rate(*library) / Rate(*libraryOne);
            const double rawSpeedup = Rate(*raw) / Rate(*rawOne);
            speedups.push_back({"speed-up, " + label + " over 1", FormatRatio(librarySpeedup),
                                FormatRatio(rawSpeedup), FormatRatio(librarySpeedup / rawSpeedup)});
        }
    }
    for (TableRow& row : speedups) {
        table.Add(std::move(row));
    }
}

}  // namespace

void AddThroughputRows(const RunCollector& runs, Table& table) {
    AddComparison(runs, table, "acceptor throughput, Kerberos exchanges per second", "raw, shared",
                  "BM_RawThroughput");
    AddComparison(runs, table, "the same against raw GSS-API with a credential per thread",
                  "raw, own", "BM_RawOwnCredentialThroughput");
}

}  // namespace negauth::bench
