// Peers this project did not write: python-gssapi over MIT krb5 as the client of our acceptor,
// and as the server of our initiator.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <negauth/Base64.h>
#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/LocalMemory.h"
#include "harness/Process.h"
#include "harness/Tokens.h"
#include "platform/posix/NativeStatus.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::FromBase64;
using harness::InteractiveProcess;
using harness::TestRealm;
using harness::Utf16;

const bool kRealm = RealmEnvironment::Register();

struct PeerLine {
    std::string kind;  // TOKEN, DONE or ERROR
    std::string name;  // DONE: the initiator's name as the peer displays it
    Text token;        // as base64 text
    std::string raw;
};

PeerLine Read(InteractiveProcess& peer) {
    PeerLine line;
    line.raw = peer.ReadLine();
    std::istringstream words(line.raw);
    std::string token;
    words >> line.kind;
    if (line.kind == "DONE") {
        words >> line.name;
    }
    words >> token;
    line.token = token == "-" ? std::u16string() : Utf16(token);
    return line;
}

std::string Ascii(const Text& text) {
    return text && !text->empty() ? std::string(text->begin(), text->end()) : "-";
}

InteractiveProcess StartPeer(const char* mode) {
    return InteractiveProcess({NEGAUTH_PYTHON3, NEGAUTH_GSS_PEER, mode});
}

class InteropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    }
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0); }
};

TEST_F(InteropTest, PythonGssapiKerberosClientOfOurAcceptor) {
    InteractiveProcess peer = StartPeer("initiate");
    NegotiateAuthenticator acceptor;
    Text reply;
    Text user;
    Text domain;
    const PeerLine first = Read(peer);
    ASSERT_EQ(first.kind, "TOKEN") << first.raw;
    const auto token = FromBase64(first.token);
    ASSERT_EQ(acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain),
              SEC_E_OK)
        << platform::posix::GetLastNativeStatus().message;
    peer.WriteLine("TOKEN " + Ascii(reply));
    const PeerLine done = Read(peer);
    EXPECT_EQ(done.kind, "DONE") << "the peer accepts our mutual-authentication reply: "
                                 << done.raw;
    EXPECT_EQ(user, u"alice");
    EXPECT_EQ(domain, u"TEST.LOCAL");
    acceptor.Dispose();
}

// Our initiator has no target name, so it speaks NTLM inside SPNEGO; the peer's acceptor takes
// NTLM from gss-ntlmssp and names the client as DOMAIN\user.
TEST_F(InteropTest, OurInitiatorAgainstPythonGssapiAcceptor) {
    for (const bool explicitCredentials : {true, false}) {
        SCOPED_TRACE(explicitCredentials ? "explicit credentials" : "default credentials");
        InteractiveProcess peer = StartPeer("accept");
        ChainedNegotiateAuthenticatorWrapper client =
            explicitCredentials ? ChainedNegotiateAuthenticatorWrapper(
                                      u"TEST", u"alice", Utf16(TestRealm::kAlice.password))
                                : ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0});
        Text token;
        std::int32_t status = client.ProcessToken(std::nullopt, token);
        PeerLine answer;
        for (int leg = 0; leg < 4 && status == SEC_I_CONTINUE_NEEDED; ++leg) {
            peer.WriteLine("TOKEN " + Ascii(token));
            answer = Read(peer);
            if (answer.kind == "ERROR") {
                break;
            }
            status = client.ProcessToken(answer.token, token);
        }
        EXPECT_EQ(answer.kind, "DONE") << answer.raw;
        EXPECT_EQ(answer.name, "TEST\\alice");
        EXPECT_EQ(status, SEC_E_OK) << "our initiator accepts the peer's last token: "
                                    << platform::posix::GetLastNativeStatus().message;
        client.Dispose();
    }
}

}  // namespace
}  // namespace negauth::integration
