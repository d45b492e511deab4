// Complete exchanges through the library against the same work done with raw GSS-API. The peer
// is raw GSS-API on both sides of each comparison, and both sides run in alternation within one
// benchmark, so that each median covers the same stretch of the run.
#include <benchmark/benchmark.h>

#include <span>
#include <stdexcept>
#include <string>

#include <negauth/Base64.h>
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/Initiator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "harness/Tokens.h"

namespace negauth::bench {
namespace {

using harness::CachedCredential;
using harness::GssClient;
using harness::TestRealm;

// One timed exchange: all of it, and the part the side under test did.
struct Times {
    double exchange = 0;
    double side = 0;
};

Bytes BytesOf(const Text& text) {
    return text ? DecodeBase64(*text) : Bytes();
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// Kerberos: the client's token from the ticket cache, accepted in one leg, the name read.
Times LibraryKerberos(const GssClient& client) {
    GssContext clientContext;
    const auto start = Clock::now();
    const Bytes token = client.Step(clientContext);
    const auto accepting = Clock::now();
    NegotiateAuthenticator server;
    Text reply;
    Text user;
    Text domain;
    const std::int32_t status =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    server.Dispose();
    const auto end = Clock::now();
    Expect(status == SEC_E_OK && user == std::u16string(u"alice"), "library Kerberos exchange");
    return {NanosecondsBetween(start, end), NanosecondsBetween(accepting, end)};
}

Times RawKerberos(const GssClient& client, const RawAcceptor& server) {
    GssContext clientContext;
    const auto start = Clock::now();
    const Bytes token = client.Step(clientContext);
    const auto accepting = Clock::now();
    std::string peer;
    {
        GssContext serverContext;
        Bytes reply;
        Expect(server.Accept(serverContext, token, reply, peer), "raw Kerberos exchange");
    }
    const auto end = Clock::now();
    Expect(peer.rfind("alice@", 0) == 0, "raw Kerberos peer");
    return {NanosecondsBetween(start, end), NanosecondsBetween(accepting, end)};
}

// NTLM: negotiate, challenge, authenticate, completion.
Times LibraryNtlm(const GssClient& client) {
    GssContext clientContext;
    double side = 0;
    const auto start = Clock::now();
    const Bytes negotiate = client.Step(clientContext);
    auto legStart = Clock::now();
    NegotiateAuthenticator server;
    Text reply;
    Text user;
    Text domain;
    const std::int32_t first =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(negotiate), reply, user, domain);
    side += NanosecondsBetween(legStart, Clock::now());
    Expect(first == SEC_I_CONTINUE_NEEDED, "library NTLM first leg");
    bool complete = false;
    const Bytes authenticate = client.Step(clientContext, BytesOf(reply), complete);
    legStart = Clock::now();
    const std::int32_t second =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(authenticate), reply, user, domain);
    server.Dispose();
    const auto end = Clock::now();
    side += NanosecondsBetween(legStart, end);
    Expect(second == SEC_E_OK && user == std::u16string(u"alice"), "library NTLM exchange");
    return {NanosecondsBetween(start, end), side};
}

Times RawNtlm(const GssClient& client, const RawAcceptor& server) {
    GssContext clientContext;
    double side = 0;
    std::string peer;
    const auto start = Clock::now();
    const Bytes negotiate = client.Step(clientContext);
    auto legStart = Clock::now();
    Clock::time_point end;
    {
        GssContext serverContext;
        Bytes challenge;
        Expect(!server.Accept(serverContext, negotiate, challenge, peer), "raw NTLM first leg");
        side += NanosecondsBetween(legStart, Clock::now());
        bool complete = false;
        const Bytes authenticate = client.Step(clientContext, challenge, complete);
        legStart = Clock::now();
        Bytes last;
        Expect(server.Accept(serverContext, authenticate, last, peer), "raw NTLM exchange");
    }
    end = Clock::now();
    side += NanosecondsBetween(legStart, end);
    return {NanosecondsBetween(start, end), side};
}

// The initiator with explicit credentials (NTLM, as it has no target) against a raw acceptor:
// credential, every leg until both sides are done, release.
Times LibraryInitiator(const RawAcceptor& server, const std::u16string& password) {
    double peerTime = 0;
    const auto start = Clock::now();
    ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice", password);
    Text token;
    std::int32_t status = client.ProcessToken(std::nullopt, token);
    GssContext serverContext;
    bool serverDone = false;
    std::string peer;
    while (status == SEC_I_CONTINUE_NEEDED && !serverDone) {
        const auto peerStart = Clock::now();
        Bytes reply;
        serverDone = server.Accept(serverContext, BytesOf(token), reply, peer);
        const Text replyText = EncodeBase64(reply);
        peerTime += NanosecondsBetween(peerStart, Clock::now());
        status = client.ProcessToken(replyText, token);
    }
    client.Dispose();
    const auto end = Clock::now();
    Expect(status == SEC_E_OK && serverDone, "library initiator exchange");
    const double exchange = NanosecondsBetween(start, end);
    return {exchange, exchange - peerTime};
}

// The same with negauth::Initiator: UTF-8 texts in, one Result per step.
Times LibraryUtf8Initiator(const RawAcceptor& server, const std::string& password) {
    double peerTime = 0;
    const auto start = Clock::now();
    Initiator client("TEST", "alice", password, InitiatorOptions{});
    Result step = client.Step();
    GssContext serverContext;
    bool serverDone = false;
    std::string peer;
    while (step.ContinueNeeded() && !serverDone) {
        const auto peerStart = Clock::now();
        Bytes reply;
        serverDone =
            server.Accept(serverContext, BytesOf(harness::Utf16(step.replyToken)), reply, peer);
        const std::u16string encoded = EncodeBase64(reply);
        const std::string replyText(encoded.begin(), encoded.end());
        peerTime += NanosecondsBetween(peerStart, Clock::now());
        step = client.Step(replyText);
    }
    const auto end = Clock::now();
    Expect(step.Succeeded() && serverDone, "UTF-8 initiator exchange");
    const double exchange = NanosecondsBetween(start, end);
    return {exchange, exchange - peerTime};
}

Times RawInitiatorExchange(const RawAcceptor& server, const std::string& password) {
    double peerTime = 0;
    const auto start = Clock::now();
    bool clientDone = false;
    bool serverDone = false;
    {
        const GssClient client = GssClient::NtlmToPlaceholderTarget("alice@TEST", password);
        GssContext clientContext;
        Bytes token = client.Step(clientContext, {}, clientDone);
        GssContext serverContext;
        std::string peer;
        while (!clientDone && !serverDone) {
            const auto peerStart = Clock::now();
            Bytes reply;
            serverDone = server.Accept(serverContext, token, reply, peer);
            peerTime += NanosecondsBetween(peerStart, Clock::now());
            token = client.Step(clientContext, reply, clientDone);
        }
    }
    const auto end = Clock::now();
    Expect(clientDone && serverDone, "raw initiator exchange");
    const double exchange = NanosecondsBetween(start, end);
    return {exchange, exchange - peerTime};
}

// Runs both sides in alternation, library first on every other iteration, and reports each
// side's medians as counters.
template <typename Library, typename Raw>
void Compare(benchmark::State& state, Library&& library, Raw&& raw) {
    Samples libraryExchange;
    Samples librarySide;
    Samples rawExchange;
    Samples rawSide;
    bool libraryFirst = true;
    try {
        for (auto _ : state) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == libraryFirst) {
                    const Times times = library();
                    libraryExchange.Add(times.exchange);
                    librarySide.Add(times.side);
                } else {
                    const Times times = raw();
                    rawExchange.Add(times.exchange);
                    rawSide.Add(times.side);
                }
            }
            libraryFirst = !libraryFirst;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    state.counters["library_ns"] = libraryExchange.Median();
    state.counters["raw_ns"] = rawExchange.Median();
    state.counters["library_side_ns"] = librarySide.Median();
    state.counters["raw_side_ns"] = rawSide.Median();
}

void BM_KerberosExchange(benchmark::State& state) {
    BenchRealm();
    const GssClient client = GssClient::KerberosFromCache("localhost", CachedCredential::Shared);
    const RawAcceptor server;
    // The first exchange fetches the service ticket into the cache.
    RawKerberos(client, server);
    Compare(
        state, [&] { return LibraryKerberos(client); },
        [&] { return RawKerberos(client, server); });
}

void BM_NtlmExchange(benchmark::State& state) {
    BenchRealm();
    const GssClient client =
        GssClient::NtlmToPlaceholderTarget("alice@TEST", TestRealm::kAlice.password);
    const RawAcceptor server;
    Compare(
        state, [&] { return LibraryNtlm(client); }, [&] { return RawNtlm(client, server); });
}

void BM_InitiatorExchange(benchmark::State& state) {
    BenchRealm();
    const RawAcceptor server;
    const std::u16string password = harness::Utf16(TestRealm::kAlice.password);
    Compare(
        state, [&] { return LibraryInitiator(server, password); },
        [&] { return RawInitiatorExchange(server, TestRealm::kAlice.password); });
}

void BM_Utf8InitiatorExchange(benchmark::State& state) {
    BenchRealm();
    const RawAcceptor server;
    Compare(
        state, [&] { return LibraryUtf8Initiator(server, TestRealm::kAlice.password); },
        [&] { return RawInitiatorExchange(server, TestRealm::kAlice.password); });
}

struct Comparison {
    const char* run;
    const char* exchange;
    const char* side;
};

const Comparison kComparisons[] = {
    {"BM_KerberosExchange", "Kerberos: token, accept, identity", "  the acceptor's part"},
    {"BM_NtlmExchange", "NTLM: three legs, identity", "  the acceptor's part"},
    {"BM_InitiatorExchange", "initiator (NTLM), explicit credentials", "  the initiator's part"},
    {"BM_Utf8InitiatorExchange", "negauth::Initiator (NTLM), explicit credentials",
     "  the initiator's part"},
};

}  // namespace

void RegisterExchangeBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_KerberosExchange", BM_KerberosExchange)
        ->Setup(FreshReplayCache)
        ->Iterations(options.Scaled(1500))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_NtlmExchange", BM_NtlmExchange)
        ->Setup(FreshReplayCache)
        ->Iterations(options.Scaled(600))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_InitiatorExchange", BM_InitiatorExchange)
        ->Setup(FreshReplayCache)
        ->Iterations(options.Scaled(400))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Utf8InitiatorExchange", BM_Utf8InitiatorExchange)
        ->Setup(FreshReplayCache)
        ->Iterations(options.Scaled(400))
        ->Unit(benchmark::kMicrosecond);
}

void AddExchangeRows(const RunCollector& runs, Table& table) {
    table.Section("complete exchanges, median time each (the peer is raw GSS-API for both)");
    for (const Comparison& comparison : kComparisons) {
        const auto* run = runs.Find(comparison.run);
        if (run == nullptr) {
            continue;
        }
        const auto counter = [&](const char* name) { return run->counters.at(name).value; };
        table.Add({comparison.exchange, FormatTime(counter("library_ns")),
                   FormatTime(counter("raw_ns")),
                   FormatRatio(counter("library_ns") / counter("raw_ns"))});
        table.Add({comparison.side, FormatTime(counter("library_side_ns")),
                   FormatTime(counter("raw_side_ns")),
                   FormatRatio(counter("library_side_ns") / counter("raw_side_ns"))});
    }
}

}  // namespace negauth::bench
