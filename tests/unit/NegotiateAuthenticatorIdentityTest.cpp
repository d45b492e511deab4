// The identity step of a completed exchange: the client's access token and the account name and
// domain of its user.
#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "tests/unit/DoubleFixture.h"
#include "tests/unit/TestableAcceptor.h"

namespace negauth::testing {
namespace {

const Text kUntouched = u"caller's value";

class IdentityTest : public DoubleTest {
protected:
    void SetUp() override {
        DoubleTest::SetUp();
        GiveProcessCredential();
    }

    // One completing leg whose reply is four known bytes.
    std::int32_t CompletingLeg(TestableAcceptor& acceptor) {
        platform.accept.push_back({SEC_E_OK, TokenOf(4, 60)});
        const Bytes token = TokenOf(10);
        return acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    }

    const Text expectedReply = EncodeBase64(TokenOf(4, 60));
    Text reply = kUntouched;
    Text user = kUntouched;
    Text domain = kUntouched;
};

TEST_F(IdentityTest, AFailedTokenQueryStillLeavesTheReplyAndClosesTheEarlierToken) {
    TestableAcceptor acceptor;
    ASSERT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    const HANDLE earlier = acceptor.hToken;

    platform.queryToken.push_back({SEC_E_NO_IMPERSONATION});
    reply = kUntouched;
    EXPECT_EQ(CompletingLeg(acceptor), SEC_E_NO_IMPERSONATION);
    EXPECT_EQ(reply, expectedReply) << "the reply is written before the identity step";
    EXPECT_EQ(acceptor.hToken, nullptr);
    EXPECT_FALSE(platform.IsLive(earlier));
}

TEST_F(IdentityTest, AFurtherCompletedLegReplacesTheTokenAndClosesTheEarlierOne) {
    TestableAcceptor acceptor;
    ASSERT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    const HANDLE earlier = acceptor.hToken;
    ASSERT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    EXPECT_NE(acceptor.hToken, earlier);
    EXPECT_FALSE(platform.IsLive(earlier));
    EXPECT_TRUE(platform.IsLive(acceptor.hToken));
}

TEST_F(IdentityTest, TheLookupAsksTheLocalMachineWithThirtyTwoCharacterBuffers) {
    TestableAcceptor acceptor;
    ASSERT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    ASSERT_EQ(platform.lookupCalls.size(), 1u);
    const LookupCall& call = platform.lookupCalls[0];
    EXPECT_EQ(call.systemName, std::u16string()) << "the empty text, not a null pointer";
    EXPECT_EQ(call.sid, platform.defaultAccount.sid);
    EXPECT_EQ(call.nameCapacity, 32u);
    EXPECT_EQ(call.domainCapacity, 32u);
    ASSERT_EQ(platform.tokenInformationCalls.size(), 2u);
    EXPECT_FALSE(platform.tokenInformationCalls[0].bufferGiven);
    EXPECT_EQ(platform.tokenInformationCalls[0].length, 0u);
    EXPECT_EQ(platform.tokenInformationCalls[1].informationClass, TokenUser);
    EXPECT_EQ(platform.tokenInformationCalls[1].token, acceptor.hToken);
}

// The user of the token cannot be read: E_FAIL, the reply stands, names untouched, token kept.
TEST_F(IdentityTest, AnUnreadableUserGivesEFail) {
    const std::vector<std::vector<TokenInformationAction>> scripts = {
        {{0, ERROR_INVALID_HANDLE}},  // the size query fails otherwise
        {{0, ERROR_INSUFFICIENT_BUFFER, 64}, {0, ERROR_INVALID_PARAMETER}},  // the read fails
    };
    for (const auto& script : scripts) {
        platform.tokenInformation.assign(script.begin(), script.end());
        TestableAcceptor acceptor;
        reply = kUntouched;
        EXPECT_EQ(CompletingLeg(acceptor), E_FAIL);
        EXPECT_EQ(reply, expectedReply);
        EXPECT_EQ(user, kUntouched);
        EXPECT_EQ(domain, kUntouched);
        EXPECT_TRUE(platform.IsLive(acceptor.hToken));
        EXPECT_TRUE(platform.lookupCalls.empty());
    }
}

TEST_F(IdentityTest, AnUnusableSidRaisesWithTheReplyWrittenAndTheTokenHeld) {
    struct Case {
        const char* name;
        std::optional<BOOL> valid;
        std::optional<DWORD> length;
        std::optional<BOOL> copied;
    };
    for (const Case& c : {Case{"invalid", 0, {}, {}}, Case{"too long", {}, 69, {}},
                          Case{"copy fails", {}, {}, 0}}) {
        platform.isValidSid = c.valid;
        platform.lengthSid = c.length;
        platform.copySid = c.copied;
        TestableAcceptor acceptor;
        reply = kUntouched;
        EXPECT_THROW(CompletingLeg(acceptor), IdentityError) << c.name;
        EXPECT_EQ(reply, expectedReply) << c.name;
        EXPECT_TRUE(platform.IsLive(acceptor.hToken)) << c.name;
        EXPECT_EQ(user, kUntouched) << c.name;
    }
    platform.isValidSid.reset();
    platform.lengthSid.reset();
    platform.copySid.reset();
}

TEST_F(IdentityTest, ASixtyEightByteSidIsAccepted) {
    const Account largest{MakeSid(77, 15), u"bob", u"WIDE"};
    ASSERT_EQ(largest.sid.size(), 68u);
    platform.accounts.push_back(largest);
    platform.queryToken.push_back({SEC_E_OK, largest});
    TestableAcceptor acceptor;
    EXPECT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    EXPECT_EQ(user, u"bob");
    EXPECT_EQ(domain, u"WIDE");
}

TEST_F(IdentityTest, NamesLongerThanTheBuffersTakeASecondLookupWithTheReportedSizes) {
    const std::u16string longName(45, u'n');
    const std::u16string longDomain(33, u'd');
    const Account account{MakeSid(2000), longName, longDomain};
    platform.accounts.push_back(account);
    platform.queryToken.push_back({SEC_E_OK, account});
    TestableAcceptor acceptor;
    EXPECT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    EXPECT_EQ(user, longName);
    EXPECT_EQ(domain, longDomain);
    ASSERT_EQ(platform.lookupCalls.size(), 2u);
    EXPECT_EQ(platform.lookupCalls[1].nameCapacity, 46u);
    EXPECT_EQ(platform.lookupCalls[1].domainCapacity, 34u);
}

TEST_F(IdentityTest, ASecondLookupThatFailsRaises) {
    platform.lookup = {{0, ERROR_INSUFFICIENT_BUFFER, 40, 40}, {0, ERROR_NONE_MAPPED}};
    TestableAcceptor acceptor;
    EXPECT_THROW(CompletingLeg(acceptor), IdentityError);
    EXPECT_EQ(reply, expectedReply);
    EXPECT_EQ(user, kUntouched);
    EXPECT_TRUE(platform.IsLive(acceptor.hToken));
}

TEST_F(IdentityTest, AnUnmappedOrUnresolvableSidGivesSuccessWithEmptyNames) {
    for (const DWORD error : {ERROR_NONE_MAPPED, ERROR_NO_LOGON_SERVERS}) {
        platform.lookup = {{0, error}, {0, error}};
        TestableAcceptor acceptor;
        EXPECT_EQ(CompletingLeg(acceptor), SEC_E_OK) << error;
        EXPECT_EQ(user, Text(u"")) << error;
        EXPECT_EQ(domain, Text(u"")) << error;
        EXPECT_TRUE(platform.IsLive(acceptor.hToken));
        EXPECT_EQ(platform.lookup.size(), 0u) << "the domain is looked up once more";
    }
}

TEST_F(IdentityTest, AnEmptyDomainIsLookedUpOnceMoreAfterTheNameIsWritten) {
    platform.lookup = {{1, 0, 0, 0, u"carol", u""}, {1, 0, 0, 0, u"other", u"LATER"}};
    TestableAcceptor acceptor;
    EXPECT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    EXPECT_EQ(user, u"carol") << "the name came from the first lookup";
    EXPECT_EQ(domain, u"LATER");
    EXPECT_EQ(platform.lookupCalls.size(), 2u);
}

TEST_F(IdentityTest, ADomainReLookupWithoutMappingLeavesTheNameAsWritten) {
    platform.lookup = {{1, 0, 0, 0, u"carol", u""}, {0, ERROR_NONE_MAPPED}};
    TestableAcceptor acceptor;
    EXPECT_EQ(CompletingLeg(acceptor), SEC_E_OK);
    EXPECT_EQ(user, u"carol");
    EXPECT_EQ(domain, Text(u""));
}

}  // namespace
}  // namespace negauth::testing
