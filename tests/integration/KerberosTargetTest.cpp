// Outbound Kerberos with a target name and the negotiated mechanism on both sides, through the
// classes and the POSIX backend: against the library's own acceptor and python-gssapi's, and
// NTLM as before without a target.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include <negauth/StatusDetail.h>
#include "harness/Process.h"
#include "harness/Tokens.h"
#include "tests/integration/support/DetailFixture.h"
#include "tests/integration/support/DetailTexts.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::InteractiveProcess;
using harness::TestRealm;
using harness::Utf16;

const bool kRealm = RealmEnvironment::Register();
const bool kDetailTexts = DetailTexts::Register();

using Bytes = std::vector<std::uint8_t>;

struct Identity {
    const char* label;
    std::function<ChainedNegotiateAuthenticatorWrapper()> make;
};

class KerberosWithTargetTest : public DetailTest, public ::testing::WithParamInterface<Identity> {};

// Kerberos completes the acceptor in one leg; the initiator is done only once it has read the
// acceptor's reply, which proves the server, and both name the mechanism.
TEST_P(KerberosWithTargetTest, IsNegotiatedAndTheServerVerified) {
    ChainedNegotiateAuthenticatorWrapper initiator = GetParam().make();
    NegotiateAuthenticator acceptor;
    ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(initiator.NegotiatedPackage(), u"Kerberos");
    ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_E_OK);
    EXPECT_EQ(user, u"alice");
    EXPECT_EQ(domain, u"TEST.LOCAL");
    ASSERT_TRUE(reply && !reply->empty()) << "the mutual-authentication reply";
    Kept(reply);

    const std::int32_t done = Initiate(initiator, reply);
    EXPECT_EQ(done, SEC_E_OK);
    EXPECT_EQ(token, u"") << "nothing more to send";
    for (NegotiateAuthenticator* side :
         {static_cast<NegotiateAuthenticator*>(&initiator), &acceptor}) {
        EXPECT_EQ(side->NegotiatedPackage(), u"Kerberos");
        const StatusDetail detail = side->LastStatusDetail();
        EXPECT_EQ(detail.status, SEC_E_OK);
        EXPECT_EQ(detail.category, StatusCategory::None);
        EXPECT_EQ(detail.mechanism, Mechanism::Kerberos);
    }
    initiator.Dispose();
    acceptor.Dispose();
}

INSTANTIATE_TEST_SUITE_P(Identities, KerberosWithTargetTest,
                         ::testing::Values(Identity{"DefaultCredentials",
                                                    [] {
                                                        return ChainedNegotiateAuthenticatorWrapper(
                                                            std::intptr_t{0}, kTarget);
                                                    }},
                                           Identity{"ExplicitCredentials",
                                                    [] {
                                                        return ChainedNegotiateAuthenticatorWrapper(
                                                            u"TEST.LOCAL", u"alice",
                                                            Password(TestRealm::kAlice), kTarget);
                                                    }},
                                           Identity{"WindowsFormOfTheTarget",
                                                    [] {
                                                        return ChainedNegotiateAuthenticatorWrapper(
                                                            std::intptr_t{0}, u"HTTP/localhost");
                                                    }}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without the server's reply, or with one that does not prove the server, there is no success.
TEST_F(DetailTest, TheInitiatorWithATargetNeedsTheServersProof) {
    ChainedNegotiateAuthenticatorWrapper unanswered(std::intptr_t{0}, kTarget);
    ASSERT_EQ(Initiate(unanswered, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(Initiate(unanswered, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);
    unanswered.Dispose();

    ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, kTarget);
    NegotiateAuthenticator acceptor;
    ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_E_OK);
    Bytes altered = Kept(reply);
    altered[altered.size() - 8] ^= 0x5A;
    const std::int32_t status = Initiate(initiator, EncodeBase64(altered));
    EXPECT_NE(status, SEC_E_OK);
    EXPECT_NE(initiator.LastStatusDetail().category, StatusCategory::None);
    initiator.Dispose();
    acceptor.Dispose();
}

// Another implementation's acceptor (python-gssapi over MIT krb5) takes our Kerberos initiator:
// it names the client as a Kerberos principal, and our side verifies its reply.
TEST_F(DetailTest, APythonGssapiAcceptorTakesOurKerberosInitiator) {
    InteractiveProcess peer({NEGAUTH_PYTHON3, NEGAUTH_GSS_PEER, "accept"});
    ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, kTarget);
    ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    Kept(token);
    peer.WriteLine("TOKEN " + Narrow(*token));
    std::istringstream answer(peer.ReadLine());
    std::string kind;
    std::string name;
    std::string last;
    answer >> kind >> name >> last;
    ASSERT_EQ(kind, "DONE") << answer.str();
    EXPECT_EQ(name, "alice@TEST.LOCAL") << "a Kerberos principal, not TEST\\alice";
    const Text serverToken = last == "-" ? Text(u"") : Text(Utf16(last));
    Kept(serverToken);
    EXPECT_EQ(Initiate(initiator, serverToken), SEC_E_OK);
    EXPECT_EQ(initiator.NegotiatedPackage(), u"Kerberos");
    EXPECT_EQ(initiator.LastStatusDetail().mechanism, Mechanism::Kerberos);
    initiator.Dispose();
}

// Without a target the initiator speaks NTLM as it always did: two acceptor legs, the client
// named DOMAIN-style, and both sides name NTLM.
TEST_F(DetailTest, WithoutATargetNtlmIsNegotiatedAsBefore) {
    for (const bool explicitIdentity : {true, false}) {
        SCOPED_TRACE(explicitIdentity ? "explicit identity" : "default credentials");
        ChainedNegotiateAuthenticatorWrapper initiator =
            explicitIdentity ? ChainedNegotiateAuthenticatorWrapper(u"TEST", u"alice",
                                                                    Password(TestRealm::kAlice))
                             : ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0});
        NegotiateAuthenticator acceptor;
        ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_I_CONTINUE_NEEDED);
        ASSERT_EQ(Initiate(initiator, reply), SEC_I_CONTINUE_NEEDED);
        Kept(reply);
        ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_E_OK);
        EXPECT_EQ(user, u"alice");
        EXPECT_EQ(domain, u"TEST");
        for (NegotiateAuthenticator* side :
             {static_cast<NegotiateAuthenticator*>(&initiator), &acceptor}) {
            EXPECT_EQ(side->NegotiatedPackage(), u"NTLM");
            EXPECT_EQ(side->LastStatusDetail().mechanism, Mechanism::Ntlm);
        }
        EXPECT_EQ(acceptor.LastStatusDetail().category, StatusCategory::None);
        initiator.Dispose();
        acceptor.Dispose();
    }
}

}  // namespace
}  // namespace negauth::integration
