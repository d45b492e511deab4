// Delegation through negauth::Initiator against the Active Directory domain: a client that asks
// to delegate (from a ticket cache the options name) signs in to the front service, and an
// initiator made from the front's acceptor signs in to the back service as that client, with the
// client's SIDs, and proves the back service; a client that delegates nothing gives the front
// nothing to sign in with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <negauth/Acceptor.h>
#include <negauth/Initiator.h>
#include "harness/SambaDomain.h"
#include "tests/integration/support/DomainEnvironment.h"

namespace negauth::integration {
namespace {

using harness::SambaDomain;
using ::testing::Contains;

const bool kDomain = DomainEnvironment::Register();

std::shared_ptr<const AcceptorConfig> ServiceConfig(const std::string& keytab,
                                                    const std::string& service) {
    AcceptorOptions options;
    options.keytab = keytab;
    options.servicePrincipal = service + "@" + SambaDomain::kRealm;
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    AcceptorConfig::Created created = AcceptorConfig::Create(options);
    EXPECT_NE(created.config, nullptr) << Describe(created.result);
    return created.config;
}

// Runs `client` against `server` until both are done; the server's last result.
Result SignIn(Initiator& client, Acceptor& server) {
    Result leg = client.Step();
    EXPECT_TRUE(leg.ContinueNeeded()) << Describe(leg);
    Result accepted = server.Step(leg.replyToken);
    EXPECT_TRUE(accepted.Succeeded()) << Describe(accepted);
    const Result last = client.Step(accepted.replyToken);
    EXPECT_TRUE(last.Succeeded()) << "the server's reply proves it: " << Describe(last);
    return accepted;
}

class DomainDelegationTest : public ::testing::Test {
protected:
    SambaDomain& domain = DomainEnvironment::Domain();
    std::shared_ptr<const AcceptorConfig> front =
        ServiceConfig(domain.Path("domain/http.keytab"), SambaDomain::kFrontService);
    std::shared_ptr<const AcceptorConfig> back =
        ServiceConfig(domain.Path("domain/backend.keytab"), SambaDomain::kBackService);
};

TEST_F(DomainDelegationTest, TheBackServiceSeesTheClientThroughItsForwardedTicket) {
    // bob's tickets, from a cache the options name: the process's default cache is alice's.
    const std::string bobCache = domain.Path("bob-delegating.ccache");
    domain.Kinit(SambaDomain::kBob, SambaDomain::kBobPassword, bobCache);
    InitiatorOptions clientOptions;
    clientOptions.target = "HTTP@localhost";
    clientOptions.mechanisms = AllowedMechanisms::KerberosOnly;
    clientOptions.delegate = true;
    clientOptions.ticketCache = "FILE:" + bobCache;
    Initiator client(clientOptions);
    Acceptor frontDoor(front);
    const Result atFront = SignIn(client, frontDoor);
    EXPECT_EQ(atFront.user, "bob");

    InitiatorOptions upstream;
    upstream.target = "HTTP@backend";
    upstream.mechanisms = AllowedMechanisms::KerberosOnly;
    Initiator asBob(frontDoor, upstream);
    Acceptor backDoor(back);
    const Result atBack = SignIn(asBob, backDoor);
    EXPECT_EQ(atBack.user, "bob") << "the back service sees the client, not the front service";
    EXPECT_EQ(atBack.userSid, domain.SidOf("bob"));
    EXPECT_THAT(atBack.groups,
                Contains(::testing::Field(&GroupSid::sid, domain.SidOf("Domain-Users"))));

    // Another upstream request from the same delegated credential.
    Initiator again(frontDoor, upstream);
    Acceptor backAgain(back);
    EXPECT_EQ(SignIn(again, backAgain).user, "bob");
}

TEST_F(DomainDelegationTest, AClientThatDelegatesNothingLeavesNothingToSignInWith) {
    InitiatorOptions clientOptions;
    clientOptions.target = "HTTP@localhost";
    clientOptions.mechanisms = AllowedMechanisms::KerberosOnly;
    Initiator client(clientOptions);
    Acceptor frontDoor(front);
    EXPECT_EQ(SignIn(client, frontDoor).user, "alice");

    InitiatorOptions upstream;
    upstream.target = "HTTP@backend";
    Initiator asAlice(frontDoor, upstream);
    const Result refused = asAlice.Step();
    EXPECT_EQ(refused.status, Status::NoCredentials) << Describe(refused);
    EXPECT_TRUE(refused.replyToken.empty());

    // Nor does an acceptor whose exchange has been reset.
    frontDoor.Reset();
    Initiator afterReset(frontDoor, upstream);
    EXPECT_NE(afterReset.Step().status, Status::ContinueNeeded);
}

}  // namespace
}  // namespace negauth::integration
