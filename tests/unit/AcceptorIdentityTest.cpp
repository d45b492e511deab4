// What negauth::Acceptor tells of the client beyond its name, from the access token the double
// hands out: the user SID and groups as text with their attributes, nothing when the token has no
// domain SIDs, and never part of a list when memory runs out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

std::string Base64Text(const Bytes& bytes) {
    const std::u16string text = EncodeBase64(bytes);
    return std::string(text.begin(), text.end());
}

Bytes WellKnownSid(std::uint8_t authority, std::uint32_t sub) {
    return {1, 1, 0, 0, 0, 0, 0, authority, static_cast<std::uint8_t>(sub), 0, 0, 0};
}

class AcceptorIdentityTest : public DoubleTest {
protected:
    std::shared_ptr<const AcceptorConfig> config = AcceptorConfig::Create({}).config;

    Result Complete(const Account& account) {
        Acceptor exchange(config);
        platform.accept.push_back({SEC_E_OK, {}});
        platform.queryAttributes.push_back({.package = u"Kerberos"});
        platform.queryToken.push_back({.account = account});
        return exchange.Step(Base64Text(TokenOf(8)));
    }
};

TEST_F(AcceptorIdentityTest, TheTokensSidsComeAsTextWithTheirAttributes) {
    Account carol{
        MakeSid(1103, 5), u"carol", u"ADTEST",
        std::vector<GroupOfAccount>{
            {MakeSid(513, 5), 7}, {MakeSid(1104, 5), 0x20000007}, {WellKnownSid(18, 1), 7}}};
    platform.accounts.push_back(carol);
    const Result result = Complete(carol);
    ASSERT_EQ(result.status, Status::Ok) << Describe(result);
    EXPECT_EQ(result.user, "carol");
    EXPECT_EQ(result.domain, "ADTEST");
    EXPECT_EQ(result.userSid, "S-1-5-21-22-23-24-1103");
    ASSERT_EQ(result.groups.size(), 3u);
    EXPECT_EQ(result.groups[0].sid, "S-1-5-21-22-23-24-513");
    EXPECT_EQ(result.groups[0].attributes, 7u);
    EXPECT_EQ(result.groups[1].sid, "S-1-5-21-22-23-24-1104");
    EXPECT_EQ(result.groups[1].attributes, 0x20000007u);
    EXPECT_EQ(result.groups[2].sid, "S-1-18-1");

    // A user in no group at all still has its SID told.
    Account loner{MakeSid(1200, 5), u"loner", u"ADTEST", std::vector<GroupOfAccount>{}};
    platform.accounts.push_back(loner);
    const Result alone = Complete(loner);
    ASSERT_EQ(alone.status, Status::Ok) << Describe(alone);
    EXPECT_EQ(alone.userSid, "S-1-5-21-22-23-24-1200");
    EXPECT_TRUE(alone.groups.empty());
}

TEST_F(AcceptorIdentityTest, ATokenWithoutDomainSidsTellsNoneButKeepsTheName) {
    // The double's default account answers no TokenGroups, as a POSIX token without a PAC.
    const Result result = Complete(platform.defaultAccount);
    ASSERT_EQ(result.status, Status::Ok) << Describe(result);
    EXPECT_EQ(result.user, "alice");
    EXPECT_TRUE(result.userSid.empty()) << "a made-up SID is not the domain's";
    EXPECT_TRUE(result.groups.empty());
}

TEST_F(AcceptorIdentityTest, MemoryThatRunsOutNeverLeavesAPartialList) {
    Account carol{MakeSid(1103, 5), u"carol", u"ADTEST",
                  std::vector<GroupOfAccount>{{MakeSid(513, 5), 7}, {MakeSid(1104, 5), 7}}};
    platform.accounts.push_back(carol);
    int failures = 0;
    for (std::int64_t n = 1; n < 500; ++n) {
        Acceptor exchange(config);
        platform.accept.clear();
        platform.queryAttributes.clear();
        platform.queryToken.clear();
        platform.accept.push_back({SEC_E_OK, {}});
        platform.queryAttributes.push_back({.package = u"Kerberos"});
        platform.queryToken.push_back({.account = carol});
        const std::string text = Base64Text(TokenOf(8));
        AllocationFaults::FailNth(n);
        const Result result = exchange.Step(text);
        const bool triggered = AllocationFaults::Triggered();
        AllocationFaults::Disarm();
        SCOPED_TRACE(n);
        if (result.status == Status::Ok) {
            EXPECT_EQ(result.userSid, "S-1-5-21-22-23-24-1103");
            EXPECT_EQ(result.groups.size(), 2u);
        } else {
            EXPECT_TRUE(result.userSid.empty() && result.groups.empty()) << Describe(result);
            EXPECT_EQ(exchange.AccessToken(), nullptr);
        }
        if (!triggered) {
            EXPECT_EQ(result.status, Status::Ok);
            break;
        }
        ++failures;
    }
    EXPECT_GT(failures, 0);
}

TEST_F(AcceptorIdentityTest, ThePrincipalTheLocalNameAndTheExpiryComeFromTheContext) {
    // 2027-01-03 04:48:30 UTC, in 100 ns units since 1601.
    const std::uint64_t ticks = (1798951710ull + 11644473600ull) * 10000000ull;
    platform.lifespanExpiry =
        TimeStamp{static_cast<ULONG>(ticks & 0xFFFFFFFFu), static_cast<LONG>(ticks >> 32)};
    platform.contextNames = ContextNamesAnswer{u"alice@AD.TEST", u"alice"};
    const Result result = Complete(platform.defaultAccount);
    ASSERT_EQ(result.status, Status::Ok) << Describe(result);
    EXPECT_EQ(result.principal, "alice@AD.TEST");
    EXPECT_EQ(result.localName, "alice");
    ASSERT_TRUE(result.expiry.has_value());
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*result.expiry), 1798951710);

    // "Never", and a platform that tells no names (Windows): nothing made up.
    platform.lifespanExpiry = TimeStamp{0xFFFFFFFFu, 0x7FFFFFFF};
    platform.contextNames.reset();
    const Result plain = Complete(platform.defaultAccount);
    ASSERT_EQ(plain.status, Status::Ok) << Describe(plain);
    EXPECT_FALSE(plain.expiry.has_value());
    EXPECT_TRUE(plain.principal.empty() && plain.localName.empty());
}

TEST_F(AcceptorIdentityTest, ARefusedClientIsNotDescribed) {
    platform.contextNames = ContextNamesAnswer{u"alice@AD.TEST", u"alice"};
    AcceptorOptions options;
    options.mechanisms = AllowedMechanisms::NtlmOnly;
    Acceptor exchange(AcceptorConfig::Create(options).config);
    platform.accept.push_back({SEC_E_OK, {}});
    platform.queryAttributes.push_back({.package = u"Kerberos"});
    const Result result = exchange.Step(Base64Text(TokenOf(8)));
    EXPECT_EQ(result.status, Status::MechanismNotAllowed);
    EXPECT_TRUE(result.principal.empty() && result.localName.empty() && result.userSid.empty());
    for (const QueryAttributesCall& call : platform.queryAttributesCalls) {
        EXPECT_NE(call.attribute, NEGAUTH_ATTR_CONTEXT_NAMES);
    }
}

}  // namespace
}  // namespace negauth::testing
