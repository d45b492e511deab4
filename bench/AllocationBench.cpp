// Heap allocations of each call, made by the library itself: counted by the hook this binary
// links (harness/faults: operator new and the backend's LocalAlloc, split between the classes
// and the POSIX backend at the seam; GSS-API's own mallocs are not counted), against the budget
// the classes promise for a leg: the context block on a first leg, a working buffer only when a
// token outgrows it, and for a reply its byte array and text. Over real exchanges in the realm.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <negauth/Base64.h>
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"
#include "harness/Tokens.h"
#include "harness/faults/AllocationFaults.h"
#include "harness/faults/SeamInterposer.h"

namespace negauth::bench {
namespace {

using harness::CachedCredential;
using harness::GssClient;
using harness::TestRealm;
using testing::AllocationFaults;
using testing::SeamInterposer;

class MeasuredAcceptor : public NegotiateAuthenticator {
public:
    using NegotiateAuthenticator::CheckToken;
    std::int32_t BufferSize() const { return nBufferSize; }
    platform::CtxtHandle* Context() const { return pContextHandle; }
};

class MeasuredInitiator : public ChainedNegotiateAuthenticatorWrapper {
public:
    using ChainedNegotiateAuthenticatorWrapper::ChainedNegotiateAuthenticatorWrapper;
    std::int32_t BufferSize() const { return nBufferSize; }
};

// What a call allocated, and the most it may.
struct Count {
    double classes = 0;
    double backend = 0;
    double budget = -1;  // none promised
};

// Counts the allocations of what runs between construction and Stop.
class Counting {
public:
    Counting() {
        SeamInterposer::ResetBackendAllocations();
        AllocationFaults::Count();
    }
    ~Counting() { AllocationFaults::Disarm(); }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

    Count Stop(double budget = -1) {
        const auto total = static_cast<double>(AllocationFaults::Counted());
        AllocationFaults::Disarm();
        const auto backend = static_cast<double>(SeamInterposer::BackendAllocations());
        return {total - backend, backend, budget};
    }
};

// The budget of a leg: the context block on a first leg, the working buffer when the token
// outgrows it, and the reply's byte array and text when there is a reply.
double LegBudget(bool first, bool grows, const Text& reply) {
    return (first ? 1 : 0) + (grows ? 1 : 0) + (reply && !reply->empty() ? 2 : 0);
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

Bytes BytesOf(const Text& text) {
    return text ? DecodeBase64(*text) : Bytes();
}

// The calls of one round, by the row they are shown in.
using Round = std::map<std::string, Count>;

// One leg of an acceptor, counted.
Count AcceptorLeg(MeasuredAcceptor& server, const Bytes& token, std::int32_t expected, Text& reply,
                  Text& user, Text& domain) {
    const bool first = server.Context() == nullptr;
    const bool grows = static_cast<std::int64_t>(token.size()) > server.BufferSize();
    Counting counting;
    const std::int32_t status =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    Count count = counting.Stop();
    Expect(status == expected, "an acceptor leg ended otherwise than expected");
    count.budget = LegBudget(first, grows, reply);
    return count;
}

void KerberosRound(const GssClient& client, Round& round) {
    GssContext clientContext;
    const Bytes token = client.Step(clientContext);
    // In place, so that only the object's own allocations are counted, not its storage.
    std::optional<MeasuredAcceptor> server;
    Counting construction;
    server.emplace();
    round["acceptor: construction (working buffer)"] = construction.Stop(1);
    Text reply;
    Text user;
    Text domain;
    round["Kerberos leg: first, completes, identity"] =
        AcceptorLeg(*server, token, SEC_E_OK, reply, user, domain);
    // The identity step once more on the completed context, into outputs as empty as the leg's
    // were: what it alone allocates.
    Text freshUser;
    Text freshDomain;
    Counting identity;
    const std::int32_t status = server->CheckToken(server->Context(), freshUser, freshDomain);
    round["  of which the identity step"] = identity.Stop();
    Expect(status == SEC_E_OK, "the identity step failed");
    Counting disposal;
    server.reset();
    round["acceptor: disposal"] = disposal.Stop();
}

void NtlmRound(const GssClient& client, Round& round) {
    GssContext clientContext;
    const Bytes negotiate = client.Step(clientContext);
    MeasuredAcceptor server;
    Text reply;
    Text user;
    Text domain;
    round["NTLM leg 1: first, continues"] =
        AcceptorLeg(server, negotiate, SEC_I_CONTINUE_NEEDED, reply, user, domain);
    bool complete = false;
    const Bytes authenticate = client.Step(clientContext, BytesOf(reply), complete);
    round["NTLM leg 2: completes, identity"] =
        AcceptorLeg(server, authenticate, SEC_E_OK, reply, user, domain);
    server.Dispose();
}

// A token longer than the working buffer: the leg grows it, whatever GSS-API makes of it.
void LargeTokenRound(Round& round) {
    MeasuredAcceptor server;
    const Bytes token(5000, 0x60);
    Text reply;
    Text user;
    Text domain;
    const bool first = server.Context() == nullptr;
    Counting counting;
    const std::int32_t status =
        server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    Count count = counting.Stop();
    Expect(status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED, "a 5000-byte token accepted");
    count.budget = LegBudget(first, true, reply);
    round["refused 5000-byte token: first, grows"] = count;
    server.Dispose();
}

// The initiator with explicit credentials against a raw acceptor. Its legs' budget: the
// identity's native copies on the first leg, the context block, the server token's byte array
// on later legs, the working buffer when that token outgrows it, and the reply's array and text.
void InitiatorRound(const RawAcceptor& server, const std::u16string& password, Round& round) {
    std::optional<MeasuredInitiator> client;
    Counting construction;
    client.emplace(u"TEST", u"alice", password);
    round["initiator: construction"] = construction.Stop();
    Text token;
    Counting first;
    std::int32_t status = client->ProcessToken(std::nullopt, token);
    Count count = first.Stop();
    count.budget = 3 + LegBudget(true, false, token);
    round["initiator leg 1: credential, first token"] = count;
    GssContext serverContext;
    bool serverDone = false;
    std::string peer;
    for (int leg = 2; status == SEC_I_CONTINUE_NEEDED && !serverDone; ++leg) {
        Bytes reply;
        serverDone = server.Accept(serverContext, BytesOf(token), reply, peer);
        const Text replyText = EncodeBase64(reply);
        const bool grows = static_cast<std::int64_t>(reply.size()) > client->BufferSize();
        Counting later;
        status = client->ProcessToken(replyText, token);
        count = later.Stop();
        count.budget = 1 + LegBudget(false, grows, token);
        round["initiator leg " + std::to_string(leg) + ": server token"] = count;
    }
    Expect(status == SEC_E_OK && serverDone, "the initiator's exchange did not complete");
    Counting disposal;
    client.reset();
    round["initiator: disposal"] = disposal.Stop();
}

// Row order in the table.
const char* const kRows[] = {
    "acceptor: construction (working buffer)",
    "Kerberos leg: first, completes, identity",
    "  of which the identity step",
    "NTLM leg 1: first, continues",
    "NTLM leg 2: completes, identity",
    "refused 5000-byte token: first, grows",
    "acceptor: disposal",
    "initiator: construction",
    "initiator leg 1: credential, first token",
    "initiator leg 2: server token",
    "initiator leg 3: server token",
    "initiator: disposal",
};

void BM_AllocationsPerCall(benchmark::State& state) {
    std::map<std::string, Count> totals;
    try {
        BenchRealm();
        const GssClient kerberos =
            GssClient::KerberosFromCache("localhost", CachedCredential::Shared);
        const GssClient ntlm =
            GssClient::NtlmToPlaceholderTarget("alice@TEST", TestRealm::kAlice.password);
        const RawAcceptor server;
        const std::u16string password = harness::Utf16(TestRealm::kAlice.password);
        // One unmeasured round first: caches that fill once per process are not a leg's cost.
        Round warmUp;
        KerberosRound(kerberos, warmUp);
        NtlmRound(ntlm, warmUp);
        LargeTokenRound(warmUp);
        InitiatorRound(server, password, warmUp);
        for (auto _ : state) {
            Round round;
            KerberosRound(kerberos, round);
            NtlmRound(ntlm, round);
            LargeTokenRound(round);
            InitiatorRound(server, password, round);
            for (const auto& [row, count] : round) {
                Count& total = totals[row];
                total.classes += count.classes;
                total.backend += count.backend;
                total.budget = count.budget;
            }
        }
    } catch (const std::exception& error) {
        AllocationFaults::Disarm();
        state.SkipWithError(error.what());
        return;
    }
    const auto rounds = static_cast<double>(state.iterations());
    for (const auto& [row, total] : totals) {
        state.counters[row + "|classes"] = total.classes / rounds;
        state.counters[row + "|backend"] = total.backend / rounds;
        state.counters[row + "|budget"] = total.budget;
    }
}

}  // namespace

void RegisterAllocationBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_AllocationsPerCall", BM_AllocationsPerCall)
        ->Iterations(options.Scaled(20));
}

void AddAllocationRows(const RunCollector& runs, Table& table) {
    const auto* run = runs.Find("BM_AllocationsPerCall");
    if (run == nullptr) {
        return;
    }
    table.Section(
        "heap allocations per call by the library (operator new and LocalAlloc; GSS-API's own "
        "mallocs not counted)",
        {"", "classes", "budget", "backend"});
    for (const char* row : kRows) {
        const auto classes = run->counters.find(std::string(row) + "|classes");
        if (classes == run->counters.end()) {
            continue;
        }
        const double budget = run->counters.at(std::string(row) + "|budget").value;
        table.Add({row, FormatCount(classes->second.value), budget < 0 ? "-" : FormatCount(budget),
                   FormatCount(run->counters.at(std::string(row) + "|backend").value)});
    }
}

}  // namespace negauth::bench
