// ChainedNegotiateAuthenticatorWrapper::ProcessToken fed arbitrary text after a real first leg:
// explicit credentials in a throwaway realm (NTLM, as the initiator names no target), the first
// token made, then the input as the server's answer. Each byte of the input is one character of
// the text, so that mutations stay close to base64. The seeds are the real answers of this
// run's acceptor: an NTLM challenge and the last token of a completed exchange. Whatever the
// text, the leg returns a status or raises one of the library's errors, and disposal gives
// everything back.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <negauth/Base64.h>
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/Errors.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "fuzz/LiveRealm.h"
#include "harness/TestRealm.h"
#include "harness/Tokens.h"

namespace {

using negauth::fuzz::Bytes;
using negauth::harness::TestRealm;

std::u16string g_password;

Bytes Narrowed(const negauth::Text& text) {
    Bytes bytes;
    for (const char16_t c : text.value_or(u"")) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

// The acceptor's answers to a real exchange with explicit credentials, as text.
std::vector<Bytes> ServerAnswers() {
    std::vector<Bytes> answers;
    negauth::ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice", g_password);
    negauth::NegotiateAuthenticator server;
    negauth::Text token;
    negauth::Text reply;
    negauth::Text user;
    negauth::Text domain;
    std::int32_t status = client.ProcessToken(std::nullopt, token);
    while (status == negauth::SEC_I_CONTINUE_NEEDED) {
        const Bytes bytes = negauth::DecodeBase64(token.value_or(u""));
        const std::int32_t accepted =
            server.ProcessAuthInfo(std::span<const std::uint8_t>(bytes), reply, user, domain);
        answers.push_back(Narrowed(reply));
        if (accepted != negauth::SEC_I_CONTINUE_NEEDED) {
            break;
        }
        status = client.ProcessToken(reply, token);
    }
    server.Dispose();
    client.Dispose();
    return answers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    negauth::fuzz::StartLiveRealm();
    g_password = negauth::harness::Utf16(TestRealm::kAlice.password);
    std::vector<Bytes> seeds;
    try {
        seeds = ServerAnswers();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "no seed tokens: %s\n", error.what());
        std::abort();
    }
    if (seeds.size() < 2) {
        std::fprintf(stderr, "the seed exchange did not reach its last token\n");
        std::abort();
    }
    negauth::fuzz::WriteSeeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text(data, data + size);
    {
        negauth::ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice", g_password);
        negauth::Text token;
        if (client.ProcessToken(std::nullopt, token) != negauth::SEC_I_CONTINUE_NEEDED) {
            std::abort();
        }
        try {
            client.ProcessToken(text, token);
        } catch (const negauth::FormatError&) {
            // Not base64: the host's format error, before anything changed.
        }
        client.Dispose();
    }
    negauth::fuzz::AbortUnlessNothingHeld();
    return 0;
}
