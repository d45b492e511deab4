// The initiator with a target name: the name the package is given, the mutual authentication
// asked for, and what counts as done once the server must prove who it is.
#include <functional>
#include <memory>
#include <new>

#include "tests/unit/InitiatorFixture.h"

namespace negauth::testing {
namespace {

using namespace std::string_literals;

// Every way to build an initiator with a target.
using Factory = std::function<std::unique_ptr<ChainedNegotiateAuthenticator>(const Text& target)>;

const Factory kFactories[] = {
    [](const Text& t) {
        return std::make_unique<ChainedNegotiateAuthenticator>(u"EXAMPLE", u"bob", u"secret", t);
    },
    [](const Text& t) { return std::make_unique<ChainedNegotiateAuthenticator>(nullptr, t); },
    [](const Text& t) {
        return std::make_unique<ChainedNegotiateAuthenticatorWrapper>(u"EXAMPLE", u"bob", u"secret",
                                                                      t);
    },
    [](const Text& t) {
        return std::make_unique<ChainedNegotiateAuthenticatorWrapper>(std::intptr_t{0x44}, t);
    },
};

struct TargetCase {
    const char* name;
    Text given;
    std::optional<std::u16string> passed;  // what InitializeSecurityContextW reads
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetNameTest : public InitiatorTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetNameTest, ReachesThePackageInItsFormWithMutualAuthentication) {
    const TargetCase& c = GetParam();
    for (const Factory& make : kFactories) {
        platform.initializeCalls.clear();
        platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)}, {SEC_I_CONTINUE_NEEDED}};
        const auto initiator = make(c.given);
        ASSERT_EQ(initiator->ProcessToken(std::nullopt, reply), SEC_I_CONTINUE_NEEDED);
        ASSERT_EQ(initiator->ProcessToken(Base64Of(TokenOf(5)), reply), SEC_I_CONTINUE_NEEDED);
        ASSERT_EQ(platform.initializeCalls.size(), 2u);
        for (const InitializeCall& call : platform.initializeCalls) {
            EXPECT_EQ(call.targetName, c.passed) << "every leg names the target";
            EXPECT_EQ(call.contextRequirements, c.passed ? 0x900u | ISC_REQ_MUTUAL_AUTH : 0x900u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetNameTest,
    ::testing::Values(
        TargetCase{"Absent", std::nullopt, std::nullopt}, TargetCase{"Empty", u"", std::nullopt},
        TargetCase{"OnlyANul", u"\0HTTP/host"s, std::nullopt},
        TargetCase{"WindowsForm", u"HTTP/upstream.example.com", u"HTTP/upstream.example.com"},
        TargetCase{"GssApiForm", u"HTTP@upstream.example.com", u"HTTP/upstream.example.com"},
        TargetCase{"WithPort", u"HTTP/upstream.example.com:8443",
                   u"HTTP/upstream.example.com:8443"},
        TargetCase{"WithRealmKeepsItsAt", u"HTTP/host@EXAMPLE.COM", u"HTTP/host@EXAMPLE.COM"},
        TargetCase{"CutAtTheFirstNul", u"HTTP@host\0/elsewhere"s, u"HTTP/host"},
        TargetCase{"NonBmpHost", u"HTTP@h\U0001D11Est", u"HTTP/h\U0001D11Est"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a target, done means the server proved who it is: the package reports mutual
// authentication on the leg that read the server's last token.
struct CompletionCase {
    const char* name;
    bool laterLeg;  // SEC_E_OK comes from the leg with the server's token
    ULONG attributes;
    std::int32_t status;
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

class MutualCompletionTest : public InitiatorTest,
                             public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(MutualCompletionTest, CompletesOnlyOnceTheServerIsVerified) {
    const CompletionCase& c = GetParam();
    const ULONG requested = 0x900 | ISC_REQ_MUTUAL_AUTH;
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret", u"HTTP@upstream");
    if (c.laterLeg) {
        platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(30), true, false, requested});
        ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        reply = kUntouched;
    }
    platform.initialize.push_back({SEC_E_OK, TokenOf(12, 90), true, false, c.attributes});
    const Text serverToken = c.laterLeg ? Text(Base64Of(TokenOf(190))) : std::nullopt;

    EXPECT_EQ(Step(initiator, serverToken), c.status);
    if (c.status == SEC_E_OK) {
        EXPECT_EQ(reply, Base64Of(TokenOf(12, 90)));
    } else {
        EXPECT_EQ(reply, kUntouched) << "an unverified server gets no token";
    }
    EXPECT_EQ(initiator.State(), State::StateInProgress);
    EXPECT_EQ(LiveOutputBlocks(), 0u);
    // Either way the exchange is over for this object: no first leg again.
    reply = kUntouched;
    EXPECT_EQ(Step(initiator, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MutualCompletionTest,
    ::testing::Values(CompletionCase{"ServerVerified", true, 0x900 | ISC_RET_MUTUAL_AUTH, SEC_E_OK},
                      CompletionCase{"CompletedWithoutMutualAuthentication", true, 0x900,
                                     SEC_E_MUTUAL_AUTH_FAILED},
                      // Nothing from the server has been read yet, whatever the package claims.
                      CompletionCase{"FirstLegClaimsIt", false, 0x900 | ISC_RET_MUTUAL_AUTH,
                                     SEC_E_MUTUAL_AUTH_FAILED},
                      CompletionCase{"FirstLegWithoutIt", false, 0x900, SEC_E_MUTUAL_AUTH_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitiatorTest, WithoutATargetACompletionWithoutMutualAuthenticationStandsAsBefore) {
    platform.initialize = {{SEC_E_OK, TokenOf(10), true, false, 0x900u}};
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret", u"");
    EXPECT_EQ(Step(initiator, std::nullopt), SEC_E_OK);
    EXPECT_EQ(reply, Base64Of(TokenOf(10)));
}

// The target is put into the package's form before anything is allocated, so an allocation
// that fails anywhere in construction or an exchange leaves nothing behind.
TEST_F(InitiatorTest, EveryAllocationOfAnExchangeWithATargetMayFailWithoutLeaking) {
    const Text target = u"HTTP@a-host-name-long-enough-for-the-heap.example.com";
    std::int32_t status = 0;
    const int failures = SweepAllocationFailures(
        [&] {
            platform.Reset();
            platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(40)},
                                   {SEC_E_OK, {}, true, false, 0x902u}};
            status = 0;
        },
        [&] {
            try {
                ChainedNegotiateAuthenticatorWrapper initiator(u"EXAMPLE.INVALID",
                                                               u"a user name on the heap",
                                                               u"a password on the heap", target);
                status = initiator.ProcessToken(std::nullopt, reply);
                if (status == SEC_I_CONTINUE_NEEDED) {
                    status = initiator.ProcessToken(Base64Of(TokenOf(190)), reply);
                }
            } catch (const std::bad_alloc&) {
                status = SEC_E_INSUFFICIENT_MEMORY;
            }
        },
        [&] {
            EXPECT_EQ(g_allocationCounter, 0);
            EXPECT_THAT(platform.Outstanding(), ::testing::IsEmpty());
            EXPECT_THAT(platform.misuse, ::testing::IsEmpty());
            ExpectCopiesWiped();
        });
    EXPECT_EQ(status, SEC_E_OK) << "the run without a failure completes";
    EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace negauth::testing
