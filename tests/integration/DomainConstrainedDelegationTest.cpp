// Constrained delegation (S4U2Proxy) against the Active Directory domain: a client that forwards
// nothing signs in to the front service, whose acceptor was made for constrained delegation, and
// an initiator made from that acceptor signs in to the back service as the client. What the KDC
// refuses (a ticket that is not forwardable, a service not allowed to delegate, an upstream off
// the front's list) is a failed step with the KDC's reason, never a crash nor a sign-in as the
// front service; every credential and context is released afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <negauth/Acceptor.h>
#include <negauth/Initiator.h>
#include "harness/SambaDomain.h"
#include "platform/posix/LiveObjects.h"
#include "tests/integration/support/DomainEnvironment.h"

namespace negauth::integration {
namespace {

using harness::SambaDomain;
using ::testing::Contains;

const bool kDomain = DomainEnvironment::Register();

std::shared_ptr<const AcceptorConfig> DelegatingConfig(
    const std::string& keytab, const std::string& service,
    ReplayStoreKind store = ReplayStoreKind::None) {
    AcceptorOptions options;
    options.replayStore.kind = store;
    options.keytab = keytab;
    options.servicePrincipal = service + "@" + SambaDomain::kRealm;
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    options.constrainedDelegation = true;
    AcceptorConfig::Created created = AcceptorConfig::Create(options);
    EXPECT_NE(created.config, nullptr) << Describe(created.result);
    return created.config;
}

InitiatorOptions To(const std::string& target, const std::string& ticketCache = {}) {
    InitiatorOptions options;
    options.target = target;
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    options.ticketCache = ticketCache;
    return options;
}

// Runs `client` against `server` until both are done; the server's result.
Result SignIn(Initiator& client, Acceptor& server) {
    Result leg = client.Step();
    EXPECT_TRUE(leg.ContinueNeeded()) << Describe(leg);
    Result accepted = server.Step(leg.replyToken);
    EXPECT_TRUE(accepted.Succeeded()) << Describe(accepted);
    const Result last = client.Step(accepted.replyToken);
    EXPECT_TRUE(last.Succeeded()) << "the server's reply proves it: " << Describe(last);
    return accepted;
}

class DomainConstrainedDelegationTest : public ::testing::Test {
protected:
    void TearDown() override {
        const platform::posix::LiveObjects live = platform::posix::CountLiveObjects();
        EXPECT_EQ(live.credentials, 0u);
        EXPECT_EQ(live.contexts, 0u);
    }

    SambaDomain& domain = DomainEnvironment::Domain();
};

// With the library's replay store as well, whose acceptor takes its keys from a copy of the
// keytab in memory and gives Kerberos no replay cache.
TEST_F(DomainConstrainedDelegationTest, TheBackServiceSeesAClientThatForwardedNothing) {
    for (const ReplayStoreKind store : {ReplayStoreKind::None, ReplayStoreKind::InProcess}) {
        SCOPED_TRACE(store == ReplayStoreKind::None ? "no replay store" : "in-process store");
        const auto front =
            DelegatingConfig(domain.Path("domain/http.keytab"), SambaDomain::kFrontService, store);
        const auto back = DelegatingConfig(domain.Path("domain/backend.keytab"),
                                           SambaDomain::kBackService, store);
        ASSERT_NE(front, nullptr);
        ASSERT_NE(back, nullptr);
        {
            // alice's forwardable tickets, from the process's default cache; nothing is delegated.
            Initiator client(To("HTTP@localhost"));
            Acceptor frontDoor(front);
            EXPECT_EQ(SignIn(client, frontDoor).user, "alice");

            Initiator asAlice(frontDoor, To("HTTP@backend"));
            Acceptor backDoor(back);
            const Result atBack = SignIn(asAlice, backDoor);
            EXPECT_EQ(atBack.user, "alice") << "the back service sees the client, not the front";
            EXPECT_EQ(atBack.userSid, domain.SidOf("alice"));
            EXPECT_THAT(atBack.groups,
                        Contains(::testing::Field(&GroupSid::sid, domain.SidOf("engineers"))));

            // A second upstream exchange from the same exchange's proxy credential.
            Initiator again(frontDoor, To("HTTP@backend"));
            Acceptor backAgain(back);
            EXPECT_EQ(SignIn(again, backAgain).user, "alice");
        }
    }
}

TEST_F(DomainConstrainedDelegationTest, WhatTheKdcRefusesIsAFailedStepWithItsReason) {
    const std::string bobCache = domain.Path("bob-not-forwardable.ccache");
    domain.Kinit(SambaDomain::kBob, SambaDomain::kBobPassword, bobCache, false);
    const struct {
        const char* name;
        const char* keytab;
        const char* service;
        const char* clientTarget;
        std::string clientCache;
        const char* upstream;
    } cases[] = {
        {"a ticket that is not forwardable", "domain/http.keytab", SambaDomain::kFrontService,
         "HTTP@localhost", "FILE:" + bobCache, "HTTP@backend"},
        {"a service not allowed to delegate", "domain/backend.keytab", SambaDomain::kBackService,
         "HTTP@backend", "", "HTTP@localhost"},
        {"an upstream off the front's list", "domain/http.keytab", SambaDomain::kFrontService,
         "HTTP@localhost", "", "HTTP@localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = DelegatingConfig(domain.Path(c.keytab), c.service);
        ASSERT_NE(config, nullptr);
        Initiator client(To(c.clientTarget, c.clientCache));
        Acceptor door(config);
        SignIn(client, door);
        Initiator upstream(door, To(c.upstream));
        const Result refused = upstream.Step();
        EXPECT_EQ(refused.status, Status::DelegationRefused) << Describe(refused);
        EXPECT_TRUE(refused.replyToken.empty());
        EXPECT_FALSE(refused.detail.message.empty()) << Describe(refused);
    }
}

TEST_F(DomainConstrainedDelegationTest, OnlyAKerberosAcceptorWithAServiceNameMayDelegate) {
    for (const auto& [mechanisms, principal] :
         {std::pair{AllowedMechanisms::Negotiate, "HTTP/localhost@AD.TEST"},
          std::pair{AllowedMechanisms::KerberosOnly, ""}}) {
        AcceptorOptions options;
        options.keytab = domain.Path("domain/http.keytab");
        options.servicePrincipal = principal;
        options.mechanisms = mechanisms;
        options.constrainedDelegation = true;
        const AcceptorConfig::Created created = AcceptorConfig::Create(options);
        EXPECT_EQ(created.config, nullptr);
        EXPECT_EQ(created.result.status, Status::InvalidParameter) << Describe(created.result);
    }
}

}  // namespace
}  // namespace negauth::integration
