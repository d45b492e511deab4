// Memory that NTLM exchanges keep: the process's resident size and the heap in use (mallinfo2)
// before and after many exchanges, each side measured after a warm-up of its own. Through the
// acceptor, half of the exchanges are refused (a known user, a wrong password: what anyone can
// send) and half complete, with gss-ntlmssp's user file holding NT hashes and, in fewer
// exchanges, passwords; gss-ntlmssp 1.2 keeps about 7.7 KB for every key it derives from a
// password itself (platform/posix/NtHash.h), whoever calls it. The initiator with explicit
// credentials is measured the same way. Raw GSS-API does the same work beside the library.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"
#include "harness/GssClient.h"
#include "harness/GssContext.h"
#include "harness/Tokens.h"

namespace negauth::bench {
namespace {

using harness::GssClient;
using harness::GssContext;
using harness::TestRealm;

constexpr int kWarmUp = 300;

struct Memory {
    double resident = 0;
    double heap = 0;
};

Memory MemoryNow() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    const struct mallinfo2 info = mallinfo2();
    return {static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)),
            static_cast<double>(info.uordblks + info.hblkhd)};
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// gss-ntlmssp's user file for this process, with alice's password or her NT hash, in the two
// formats gss-ntlmssp reads (its own and Samba's smbpasswd). It reads the file, and the
// variable naming it, at every exchange.
void UseUserFile(bool hashes) {
    const std::string path = BenchRealm().Path(hashes ? "users-hashes" : "users-passwords");
    std::ofstream file(path);
    file << (hashes ? TestRealm::NtlmHashLine(TestRealm::kAlice)
                    : TestRealm::NtlmPasswordLine(TestRealm::kAlice));
    file.close();
    Expect(!file.fail(), "the user file could not be written");
    setenv("NTLM_USER_FILE", path.c_str(), 1);
}

// The peers: alice with her password and with a wrong one, NTLM over SPNEGO.
struct Clients {
    GssClient good = GssClient::NtlmToPlaceholderTarget("alice@TEST", TestRealm::kAlice.password);
    GssClient wrong = GssClient::NtlmToPlaceholderTarget("alice@TEST", "not-alices-password");
};

// One exchange through the library's acceptor; whether it completed.
bool LibraryAccepts(const GssClient& client) {
    GssContext clientContext;
    const Bytes negotiate = client.Step(clientContext);
    NegotiateAuthenticator server;
    Text reply;
    Text user;
    Text domain;
    const std::int32_t first =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(negotiate), reply, user, domain);
    Expect(first == SEC_I_CONTINUE_NEEDED, "the library's first NTLM leg");
    bool complete = false;
    const Bytes authenticate = client.Step(clientContext, harness::FromBase64(reply), complete);
    const std::int32_t second =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(authenticate), reply, user, domain);
    server.Dispose();
    return second == SEC_E_OK;
}

bool RawAccepts(const RawAcceptor& server, const GssClient& client) {
    GssContext clientContext;
    const Bytes negotiate = client.Step(clientContext);
    GssContext serverContext;
    Bytes challenge;
    std::string peer;
    Expect(!server.Accept(serverContext, negotiate, challenge, peer), "the raw first NTLM leg");
    bool complete = false;
    const Bytes authenticate = client.Step(clientContext, challenge, complete);
    Bytes last;
    try {
        return server.Accept(serverContext, authenticate, last, peer);
    } catch (const std::runtime_error&) {
        return false;
    }
}

// `exchange(refused)`, which answers whether the exchange ended as it should, for `pairs`
// refused and `pairs` completed exchanges, alternately, after the warm-up; the memory they kept
// as counters.
void Measure(benchmark::State& state, std::int64_t pairs,
             const std::function<bool(bool refused)>& exchange) {
    try {
        for (auto _ : state) {
            for (int i = 0; i < kWarmUp; ++i) {
                exchange(true);
                exchange(false);
            }
            const Memory before = MemoryNow();
            std::int64_t asExpected = 0;
            for (std::int64_t i = 0; i < pairs; ++i) {
                asExpected += exchange(true) ? 1 : 0;
                asExpected += exchange(false) ? 1 : 0;
            }
            const Memory after = MemoryNow();
            Expect(asExpected == 2 * pairs, "not every exchange ended as it should");
            state.counters["resident"] = after.resident - before.resident;
            state.counters["heap"] = after.heap - before.heap;
            state.counters["exchanges"] = static_cast<double>(2 * pairs);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

std::int64_t g_pairs = 20000;
std::int64_t g_passwordPairs = 2000;

void BM_NtlmAcceptorMemory(benchmark::State& state) {
    const bool hashes = state.range(0) != 0;
    const bool library = state.range(1) != 0;
    BenchRealm();
    UseUserFile(hashes);
    const Clients clients;
    const RawAcceptor server;
    Measure(state, hashes ? g_pairs : g_passwordPairs, [&](bool refused) {
        const GssClient& client = refused ? clients.wrong : clients.good;
        return (library ? LibraryAccepts(client) : RawAccepts(server, client)) != refused;
    });
}

// The initiator with explicit credentials, a new one for each exchange (as a host makes one per
// outbound request), against the raw acceptor; raw GSS-API acquires with the password as a
// program without the library would. Refused exchanges are a wrong password.
void BM_NtlmInitiatorMemory(benchmark::State& state) {
    const bool library = state.range(0) != 0;
    BenchRealm();
    UseUserFile(true);
    const RawAcceptor server;
    const std::u16string password = harness::Utf16(TestRealm::kAlice.password);
    Measure(state, g_passwordPairs, [&](bool refused) {
        const std::string secret = refused ? "not-alices-password" : TestRealm::kAlice.password;
        GssContext serverContext;
        std::string peer;
        bool serverDone = false;
        if (!library) {
            const GssClient client = GssClient::NtlmToPlaceholderTarget("alice@TEST", secret);
            GssContext clientContext;
            bool clientDone = false;
            Bytes token = client.Step(clientContext, {}, clientDone);
            while (!clientDone && !serverDone) {
                Bytes reply;
                try {
                    serverDone = server.Accept(serverContext, token, reply, peer);
                } catch (const std::runtime_error&) {
                    return refused;
                }
                token = client.Step(clientContext, reply, clientDone);
            }
            return serverDone != refused;
        }
        ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice", harness::Utf16(secret));
        Text token;
        std::int32_t status = client.ProcessToken(std::nullopt, token);
        while (status == SEC_I_CONTINUE_NEEDED && !serverDone) {
            Bytes reply;
            try {
                serverDone = server.Accept(serverContext, harness::FromBase64(token), reply, peer);
            } catch (const std::runtime_error&) {
                client.Dispose();
                return refused;
            }
            status = client.ProcessToken(EncodeBase64(reply), token);
        }
        client.Dispose();
        return (status == SEC_E_OK && serverDone) != refused;
    });
}

struct Comparison {
    const char* library;
    const char* raw;
    const char* what;
};

const Comparison kComparisons[] = {
    {"BM_NtlmAcceptorMemory/1/1", "BM_NtlmAcceptorMemory/1/0", "acceptor, user file of hashes"},
    {"BM_NtlmAcceptorMemory/0/1", "BM_NtlmAcceptorMemory/0/0", "acceptor, user file of passwords"},
    {"BM_NtlmInitiatorMemory/1", "BM_NtlmInitiatorMemory/0", "initiator, explicit credentials"},
};

}  // namespace

void RegisterNtlmMemoryBenchmarks(const Options& options) {
    g_pairs = options.Scaled(g_pairs);
    g_passwordPairs = options.Scaled(g_passwordPairs);
    // The library first, so that its figures cannot come from what raw GSS-API left behind.
    for (const int hashes : {1, 0}) {
        for (const int library : {1, 0}) {
            benchmark::RegisterBenchmark("BM_NtlmAcceptorMemory", BM_NtlmAcceptorMemory)
                ->Args({hashes, library})
                ->Iterations(1);
        }
    }
    for (const int library : {1, 0}) {
        benchmark::RegisterBenchmark("BM_NtlmInitiatorMemory", BM_NtlmInitiatorMemory)
            ->Arg(library)
            ->Iterations(1);
    }
}

void AddNtlmMemoryRows(const RunCollector& runs, Table& table) {
    table.Section("memory kept by NTLM exchanges after a warm-up (half refused, half complete)",
                  {"", "library", "raw", "ratio"});
    for (const Comparison& comparison : kComparisons) {
        const auto* library = runs.Find(comparison.library);
        const auto* raw = runs.Find(comparison.raw);
        if (library == nullptr || raw == nullptr) {
            continue;
        }
        const auto counter = [](const auto* run, const char* name) {
            return run->counters.at(name).value;
        };
        const double exchanges = counter(library, "exchanges");
        table.Add(
            {std::string(comparison.what) + ", " + FormatCount(exchanges) + " exchanges: resident",
             FormatBytes(counter(library, "resident")), FormatBytes(counter(raw, "resident")), ""});
        table.Add({"  heap in use, per exchange", FormatBytes(counter(library, "heap") / exchanges),
                   FormatBytes(counter(raw, "heap") / exchanges),
                   FormatRatio(counter(library, "heap") / counter(raw, "heap"))});
    }
}

}  // namespace negauth::bench
