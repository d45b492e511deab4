// NegotiateAuthenticator over the real backend: Kerberos and NTLM clients written against
// GSS-API, tokens from a throwaway realm, and the acceptor's answers to bad input.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#include "harness/GssClient.h"
#include "harness/Tokens.h"
#include "platform/posix/NativeStatus.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::FromBase64;
using harness::GssClient;
using harness::RealmUser;
using harness::TestRealm;
using harness::Utf16;

const bool kRealm = RealmEnvironment::Register();

std::string Native() {
    return platform::posix::GetLastNativeStatus().message;
}

class AcceptorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    }

    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }

    // One leg: the status, with the outputs kept for the checks.
    std::int32_t Leg(NegotiateAuthenticator& acceptor, const Bytes& token) {
        return acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    }

    // A complete Kerberos exchange from alice's ticket cache; the client checks the reply.
    void ExpectKerberosExchange(NegotiateAuthenticator& acceptor) {
        GssClient client = GssClient::KerberosFromCache();
        ASSERT_EQ(Leg(acceptor, client.Step()), 0) << Native();
        client.Step(FromBase64(reply));
        EXPECT_TRUE(client.Complete());
        EXPECT_EQ(user, u"alice");
        EXPECT_EQ(domain, u"TEST.LOCAL");
    }

    Text reply;
    Text user;
    Text domain;
};

TEST_F(AcceptorTest, KerberosCompletesInOneLegWithAMutualAuthenticationReply) {
    NegotiateAuthenticator acceptor;
    GssClient client = GssClient::KerberosFromCache();
    ASSERT_EQ(Leg(acceptor, client.Step()), 0) << Native();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->empty()) << "Kerberos with mutual authentication replies with AP-REP";
    client.Step(FromBase64(reply));
    EXPECT_TRUE(client.Complete()) << "the client accepts the acceptor's reply";
    EXPECT_EQ(user, u"alice");
    EXPECT_EQ(domain, u"TEST.LOCAL");
    EXPECT_NE(acceptor.hToken, nullptr);
    acceptor.Dispose();
    EXPECT_EQ(acceptor.hToken, nullptr);
}

struct PasswordClient {
    const char* label;
    ClientMechanism mechanism;
    const RealmUser* user;
    int acceptorLegs;
    const char16_t* domain;
};

// Parameters print as their label in GoogleTest's messages.
void PrintTo(const PasswordClient& param, std::ostream* out) {
    *out << param.label;
}

class PasswordClientTest : public AcceptorTest,
                           public ::testing::WithParamInterface<PasswordClient> {};

// NTLM inside SPNEGO takes a continue leg, then completes with the NTLM identity; names outside
// the BMP and names longer than the first account lookup's 31 characters come back whole.
TEST_P(PasswordClientTest, CompletesWithTheClientsIdentity) {
    const PasswordClient& param = GetParam();
    const std::string name = param.mechanism == ClientMechanism::Ntlm
                                 ? std::string(TestRealm::kNtlmDomain) + "\\" + param.user->name
                                 : param.user->name + "@" + TestRealm::kRealm;
    GssClient client = GssClient::WithPassword(param.mechanism, name, param.user->password);
    NegotiateAuthenticator acceptor;
    Bytes token = client.Step();
    for (int leg = 1; leg < param.acceptorLegs; ++leg) {
        ASSERT_EQ(Leg(acceptor, token), SEC_I_CONTINUE_NEEDED) << Native();
        EXPECT_FALSE(user.has_value()) << "no identity before the exchange completes";
        EXPECT_EQ(acceptor.hToken, nullptr);
        token = client.Step(FromBase64(reply));
    }
    ASSERT_EQ(Leg(acceptor, token), 0) << Native();
    client.Step(FromBase64(reply));
    EXPECT_TRUE(client.Complete());
    EXPECT_EQ(user, Utf16(param.user->name));
    EXPECT_EQ(domain, std::u16string(param.domain));
    EXPECT_NE(acceptor.hToken, nullptr);
    acceptor.Dispose();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, PasswordClientTest,
    ::testing::Values(
        PasswordClient{"NtlmAlice", ClientMechanism::Ntlm, &TestRealm::kAlice, 2, u"TEST"},
        PasswordClient{"NtlmNonBmp", ClientMechanism::Ntlm, &TestRealm::kNonBmp, 2, u"TEST"},
        PasswordClient{"NtlmLongName", ClientMechanism::Ntlm, &TestRealm::kLongName, 2, u"TEST"},
        PasswordClient{"KerberosNonBmp", ClientMechanism::Kerberos, &TestRealm::kNonBmp, 1,
                       u"TEST.LOCAL"},
        PasswordClient{"KerberosLongName", ClientMechanism::Kerberos, &TestRealm::kLongName, 1,
                       u"TEST.LOCAL"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AcceptorTest, AWrongNtlmPasswordIsDeniedOnTheLastLeg) {
    GssClient client = GssClient::WithPassword(
        ClientMechanism::Ntlm, std::string(TestRealm::kNtlmDomain) + "\\alice", "wrong");
    NegotiateAuthenticator acceptor;
    ASSERT_EQ(Leg(acceptor, client.Step()), SEC_I_CONTINUE_NEEDED) << Native();
    const Text challenge = reply;
    EXPECT_EQ(Leg(acceptor, client.Step(FromBase64(reply))), platform::SEC_E_LOGON_DENIED)
        << Native();
    EXPECT_EQ(reply, challenge) << "no reply is written on failure";
    EXPECT_FALSE(user.has_value());
    EXPECT_EQ(acceptor.hToken, nullptr);
    acceptor.Dispose();
}

// Bad input of every kind: a failure status, no exception, nothing written, nothing leaked,
// and the same object completes a real exchange after UnInit.
struct BadInput {
    const char* label;
    Bytes (*make)();
    std::int32_t expected;
};

// Parameters print as their label in GoogleTest's messages.
void PrintTo(const BadInput& param, std::ostream* out) {
    *out << param.label;
}

Bytes KerberosToken() {
    return GssClient::KerberosFromCache().Step();
}

Bytes RandomBytes() {
    std::mt19937 random(20240229);
    Bytes bytes(200);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Bytes TruncatedToken() {
    Bytes token = KerberosToken();
    token.resize(token.size() / 2);
    return token;
}

// A flipped bit in the encrypted authenticator at the token's end fails its integrity check.
Bytes FlippedByte() {
    Bytes token = KerberosToken();
    token[token.size() - 3] ^= 0x01;
    return token;
}

Bytes ReplayedToken() {
    const Bytes token = KerberosToken();
    NegotiateAuthenticator first;
    Text reply, user, domain;
    EXPECT_EQ(first.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain), 0);
    first.Dispose();
    return token;
}

Bytes TokenForAForeignService() {
    return GssClient::KerberosFromCache(TestRealm::kForeignServiceHost).Step();
}

class BadInputTest : public AcceptorTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, FailsCleanlyAndLeavesTheObjectUsable) {
    const Bytes token = GetParam().make();
    NegotiateAuthenticator acceptor;
    std::int32_t status = 0;
    EXPECT_NO_THROW(status = Leg(acceptor, token));
    EXPECT_EQ(status, GetParam().expected) << Native();
    EXPECT_FALSE(reply.has_value());
    EXPECT_FALSE(user.has_value());
    EXPECT_FALSE(domain.has_value());
    EXPECT_EQ(acceptor.hToken, nullptr);
    acceptor.UnInit();
    ExpectKerberosExchange(acceptor);
    acceptor.Dispose();
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, BadInputTest,
    ::testing::Values(BadInput{"RandomBytes", RandomBytes, platform::SEC_E_INVALID_TOKEN},
                      BadInput{"TruncatedToken", TruncatedToken, platform::SEC_E_INVALID_TOKEN},
                      BadInput{"FlippedByte", FlippedByte, platform::SEC_E_LOGON_DENIED},
                      BadInput{"ReplayedToken", ReplayedToken, platform::SEC_E_OUT_OF_SEQUENCE},
                      BadInput{"ForeignServiceKey", TokenForAForeignService,
                               platform::SEC_E_WRONG_PRINCIPAL}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace negauth::integration
