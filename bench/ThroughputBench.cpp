// Acceptor throughput: exchanges per second with 1, 2, 4 and 8 threads, the library on its
// process-wide acceptor credential, each thread accepting tokens it made beforehand (so that only
// accepting is timed). Raw GSS-API accepts the same kind of tokens twice over: with one acceptor
// credential shared by all threads, as the library's handle is shared, and with a credential of
// each thread's own, the most a process can get out of MIT's acceptor.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"
#include "common/Utf8Codec.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"

namespace negauth::bench {
namespace {

using harness::CachedCredential;
using harness::GssClient;

const int kThreadCounts[] = {1, 2, 4, 8};
// Up to the machine's 15 cores, for the direct path's scaling.
const int kGuardedThreadCounts[] = {1, 2, 4, 8, 12};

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

// The UTF-8 API with the in-process replay store, as a proxy runs it: MIT's replay cache off, so
// that Kerberos itself is what is measured. Made before the threads start and released after
// they end (the benchmark's setup and teardown), with the process-wide credential set aside
// meanwhile: a guarded acceptor may not share the process with an unguarded one.
std::shared_ptr<const AcceptorConfig>& GuardedConfig() {
    static std::shared_ptr<const AcceptorConfig> config;
    return config;
}

std::optional<WithoutProcessCredential>& SetAside() {
    static std::optional<WithoutProcessCredential> setAside;
    return setAside;
}

void StartGuarded(const benchmark::State& /*state*/) {
    SetAside().emplace();
    AcceptorOptions options;
    options.keytab = BenchRealm().Path("keytab");
    options.replayStore.kind = ReplayStoreKind::InProcess;
    GuardedConfig() = AcceptorConfig::Create(options).config;
}

void StopGuarded(const benchmark::State& /*state*/) {
    GuardedConfig().reset();
    SetAside().reset();
}

// `direct`: the direct Kerberos path on, or GSS-API alone.
void GuardedThroughput(benchmark::State& state, bool direct) {
    const std::shared_ptr<const AcceptorConfig> config = GuardedConfig();
    if (config == nullptr) {
        state.SkipWithError("no replay-guarded configuration");
    }
    platform::posix::krb5direct::SetDirectPathEnabled(direct);
    Throughput(state, [&config](const Bytes& token) {
        std::string text;
        ConvertUtf16ToUtf8(EncodeBase64(token), text);
        return config != nullptr && Acceptor(config).Step(text).status == Status::Ok;
    });
    platform::posix::krb5direct::SetDirectPathEnabled(true);
}

void BM_GuardedDirectThroughput(benchmark::State& state) {
    GuardedThroughput(state, true);
}

void BM_GuardedGssThroughput(benchmark::State& state) {
    GuardedThroughput(state, false);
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
    const Named direct{"BM_GuardedDirectThroughput", &BM_GuardedDirectThroughput};
    const Named gss{"BM_GuardedGssThroughput", &BM_GuardedGssThroughput};
    for (const int threads : kGuardedThreadCounts) {
        for (const Named& named :
             libraryFirst ? std::array{direct, gss} : std::array{gss, direct}) {
            benchmark::RegisterBenchmark(named.name, named.function)
                ->Setup(StartGuarded)
                ->Teardown(StopGuarded)
                ->Iterations(options.Scaled(4000))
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
                   const std::string& rawColumn, const char* rawName,
                   const char* libraryName = "BM_LibraryThroughput",
                   std::span<const int> threadCounts = kThreadCounts,
                   const std::string& libraryColumn = "library") {
    table.Section(title, {"", libraryColumn, rawColumn, "ratio"});
    const RunCollector::Run* libraryOne = nullptr;
    const RunCollector::Run* rawOne = nullptr;
    std::vector<TableRow> speedups;
    for (const int threads : threadCounts) {
        const auto* library = runs.Find(libraryName, threads);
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
            // Against perfect scaling: the speed-up over the thread count.
            speedups.push_back({"  per thread, " + label, FormatRatio(librarySpeedup / threads),
                                FormatRatio(rawSpeedup / threads), ""});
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
    AddComparison(runs, table,
                  "Acceptor with the in-process replay store: direct Kerberos path against "
                  "GSS-API alone",
                  "GSS-API alone", "BM_GuardedGssThroughput", "BM_GuardedDirectThroughput",
                  kGuardedThreadCounts, "direct");
}

}  // namespace negauth::bench
