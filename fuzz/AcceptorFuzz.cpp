// NegotiateAuthenticator::ProcessAuthInfo on a live POSIX acceptor (a keytab in a throwaway
// realm) fed arbitrary bytes and mutations of real tokens. The first byte of an input says what
// the rest is: even, the first leg of an exchange; odd, the leg after a real NTLM first leg.
// The seeds are real tokens of this run's realm: a Kerberos one, an NTLM negotiate message and
// an NTLM authenticate message. Whatever the input, the call returns a status or raises one of
// the library's errors, and disposal gives everything back.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "fuzz/LiveRealm.h"
#include "harness/GssClient.h"
#include "harness/TestRealm.h"

namespace {

using negauth::fuzz::Bytes;
using negauth::harness::ClientMechanism;
using negauth::harness::GssClient;
using negauth::harness::TestRealm;

// A real NTLM negotiate message, the first leg of every odd input.
Bytes g_ntlmNegotiate;

GssClient NtlmClient() {
    return GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\alice",
                                   TestRealm::kAlice.password);
}

Bytes Selected(std::uint8_t mode, const Bytes& token) {
    Bytes input{mode};
    input.insert(input.end(), token.begin(), token.end());
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    negauth::fuzz::StartLiveRealm();
    std::vector<Bytes> seeds;
    try {
        GssClient kerberos = GssClient::KerberosFromCache();
        seeds.push_back(Selected(0, kerberos.Step()));
        GssClient ntlm = NtlmClient();
        g_ntlmNegotiate = ntlm.Step();
        seeds.push_back(Selected(0, g_ntlmNegotiate));
        // An authenticate message answers one acceptor's challenge; against another it is a
        // well-formed message that fails verification.
        negauth::NegotiateAuthenticator server;
        negauth::Text reply;
        negauth::Text user;
        negauth::Text domain;
        server.ProcessAuthInfo(std::span<const std::uint8_t>(g_ntlmNegotiate), reply, user, domain);
        seeds.push_back(Selected(1, ntlm.Step(negauth::DecodeBase64(reply.value_or(u"")))));
        server.Dispose();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "no seed tokens: %s\n", error.what());
        std::abort();
    }
    negauth::fuzz::WriteSeeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool afterNtlmFirstLeg = (data[0] & 1) != 0;
    const std::span<const std::uint8_t> token(data + 1, size - 1);
    {
        negauth::NegotiateAuthenticator server;
        negauth::Text reply;
        negauth::Text user;
        negauth::Text domain;
        try {
            if (afterNtlmFirstLeg &&
                server.ProcessAuthInfo(std::span<const std::uint8_t>(g_ntlmNegotiate), reply, user,
                                       domain) != negauth::SEC_I_CONTINUE_NEEDED) {
                std::abort();
            }
            server.ProcessAuthInfo(token, reply, user, domain);
        } catch (const negauth::Error&) {
            // The identity step may raise for a client it cannot name; the host sees an error.
        }
        server.Dispose();
    }
    negauth::fuzz::AbortUnlessNothingHeld();
    return 0;
}
