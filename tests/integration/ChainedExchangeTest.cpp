// Both classes over the real backend: ChainedNegotiateAuthenticatorWrapper as the client of a
// NegotiateAuthenticator, token by token as two hosts would carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include <negauth/Base64.h>
#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/LocalMemory.h"
#include "harness/Tokens.h"
#include "platform/posix/NativeStatus.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::FromBase64;
using harness::TestRealm;
using harness::Utf16;

// Plays client and server in one process and compares the status each side ends with, the reported
// identity and the server's token. RunExchange carries the Base64 tokens between the two; the last
// test makes the same calls by hand so that it can alter the server's challenge on the way.
// InitializeAuthenticator has to succeed before a server takes a token. Both sides are disposed
// before g_allocationCounter is expected to be back at zero.
const bool kRealm = RealmEnvironment::Register();

// The state after the last call on each side. Both statuses start as SEC_E_OK, so a client that
// fails on its very first step leaves server at that value although no server call was made.
struct Outcome {
    std::int32_t client = SEC_E_OK;
    std::int32_t server = SEC_E_OK;
    Text user;
    Text domain;
    bool serverHasToken = false;
};

// Runs the exchange until a side fails or both are done.
Outcome RunExchange(ChainedNegotiateAuthenticatorWrapper& client) {
    Outcome outcome;
    NegotiateAuthenticator server;
    Text clientToken;
    Text serverReply;
    outcome.client = client.ProcessToken(std::nullopt, clientToken);
    // The client's status drives the loop, so the server's last reply is still delivered after the
    // server itself is done. With two server legs, round 0 brings back the challenge and round 1
    // the final answer, on which the client completes. The limit of 5 ends an exchange that never
    // settles.
    for (int round = 0; round < 5 && outcome.client == SEC_I_CONTINUE_NEEDED; ++round) {
        const auto bytes = FromBase64(clientToken);
        outcome.server = server.ProcessAuthInfo(std::span<const std::uint8_t>(bytes), serverReply,
                                                outcome.user, outcome.domain);
        // Leaving here keeps the client at SEC_I_CONTINUE_NEEDED, because it never hears of the
        // failure; a refused logon therefore cannot look like a completed client.
        if (outcome.server != SEC_E_OK && outcome.server != SEC_I_CONTINUE_NEEDED) {
            break;
        }
        outcome.client = client.ProcessToken(serverReply, clientToken);
    }
    // Has to be read before Dispose, which gives up the server's token.
    outcome.serverHasToken = server.hToken != nullptr;
    server.Dispose();
    return outcome;
}

// A null user selects the process's own credentials, and expectedUser then names the account they
// belong to.
struct Identity {
    const char* label;
    Text domain;
    Text user;
    Text password;
    std::u16string expectedUser;
};

// Parameters print as their label in GoogleTest's messages.
void PrintTo(const Identity& param, std::ostream* out) {
    *out << param.label;
}

class ChainedExchangeTest : public ::testing::TestWithParam<Identity> {
protected:
    // Runs after the test body, when both sides have been disposed, so a block that either of them
    // failed to give back shows as a count other than zero.
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }
};

TEST_P(ChainedExchangeTest, BothSidesComplete) {
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    const Identity& identity = GetParam();
    // The typed zero selects the constructor that takes a handle rather than the one that takes
    // texts.
    ChainedNegotiateAuthenticatorWrapper client =
        identity.user ? ChainedNegotiateAuthenticatorWrapper(identity.domain, identity.user,
                                                             identity.password)
                      : ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0});
    const Outcome outcome = RunExchange(client);
    EXPECT_EQ(outcome.server, SEC_E_OK) << platform::posix::GetLastNativeStatus().message;
    EXPECT_EQ(outcome.client, SEC_E_OK) << platform::posix::GetLastNativeStatus().message;
    EXPECT_EQ(outcome.user, identity.expectedUser);
    EXPECT_EQ(outcome.domain, std::u16string(u"TEST"));
    EXPECT_TRUE(outcome.serverHasToken);
    client.Dispose();
}

// The second case gives the domain as "test" while the test expects "TEST" from the server, so the
// server's spelling is what gets reported and not the client's.
INSTANTIATE_TEST_SUITE_P(
    Identities, ChainedExchangeTest,
    ::testing::Values(
        Identity{"ExplicitCredentials", u"TEST", u"alice", Utf16(TestRealm::kAlice.password),
                 u"alice"},
        Identity{"LowerCaseDomain", u"test", u"bob", Utf16(TestRealm::kBob.password), u"bob"},
        Identity{"BeyondTheBmp", u"TEST", Utf16(TestRealm::kNonBmp.name),
                 Utf16(TestRealm::kNonBmp.password), Utf16(TestRealm::kNonBmp.name)},
        Identity{"DefaultCredentials", std::nullopt, std::nullopt, std::nullopt, u"alice"}),
    [](const auto& info) { return std::string(info.param.label); });

// The server decides here, so its exact status is checked, while the client only has to end in
// something other than success. Neither a user name nor a token may be left behind by the refused
// logon.
TEST(ChainedExchange, AWrongPasswordNeverEndsInSuccess) {
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice", u"not-the-password");
    const Outcome outcome = RunExchange(client);
    EXPECT_EQ(outcome.server, platform::SEC_E_LOGON_DENIED)
        << platform::posix::GetLastNativeStatus().message;
    EXPECT_NE(outcome.client, SEC_E_OK);
    EXPECT_FALSE(outcome.user.has_value());
    EXPECT_FALSE(outcome.serverHasToken);
    client.Dispose();
    EXPECT_EQ(g_allocationCounter, 0);
}

// gss-ntlmssp 1.2.0 writes through a null pointer when it decodes a challenge with an empty
// Unicode target name (found by initiator_fuzz). The backend refuses such a challenge, so a
// server that sends one fails the exchange instead of ending the host's process.
TEST(ChainedExchange, AChallengeWithAnEmptyTargetNameIsRefused) {
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice",
                                                Utf16(TestRealm::kAlice.password));
    NegotiateAuthenticator server;
    Text token;
    Text reply;
    Text user;
    Text domain;
    ASSERT_EQ(client.ProcessToken(std::nullopt, token), SEC_I_CONTINUE_NEEDED);
    const auto negotiate = FromBase64(token);
    ASSERT_EQ(server.ProcessAuthInfo(std::span<const std::uint8_t>(negotiate), reply, user, domain),
              SEC_I_CONTINUE_NEEDED);
    auto challenge = FromBase64(reply);
    // The length is given because the text contains NULs: eight bytes of signature with its
    // terminator, then the message type 2 as four little-endian bytes.
    const std::string signature("NTLMSSP\0\x02\0\0\0", 12);
    // Searching finds the NTLM message whether or not it is wrapped in an outer token.
    const auto message =
        std::search(challenge.begin(), challenge.end(), signature.begin(), signature.end());
    ASSERT_NE(message, challenge.end());
    // Byte 20 is the lowest byte of the little-endian flags, and its lowest bit says that strings
    // are in Unicode, the form this test is about. The assertion above guarantees there is a
    // message to index.
    ASSERT_NE(message[20] & 0x1, 0) << "the acceptor's challenge is in Unicode";
    // Only the four length bytes are cleared and no byte is removed, so the offsets in the message
    // and the lengths of any wrapper around it stay valid.
    std::fill(message + 12, message + 16, 0);  // the target name's length and maximum length

    EXPECT_EQ(client.ProcessToken(EncodeBase64(challenge), token), platform::SEC_E_INVALID_TOKEN);
    client.Dispose();
    server.Dispose();
    EXPECT_EQ(g_allocationCounter, 0);
}

}  // namespace
}  // namespace negauth::integration
