// NegotiatedPackage(): the package the security services name for an object's context, asked
// for afresh each time, with the package's block given back on every path.
#include <new>

#include "tests/unit/InitiatorFixture.h"
#include "tests/unit/TestableAcceptor.h"

namespace negauth::testing {
namespace {

class NegotiatedPackageTest : public InitiatorTest {
protected:
    std::int32_t Leg(TestableAcceptor& acceptor, const Bytes& token) {
        return acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    }

    Text user;
    Text domain;
};

TEST_F(NegotiatedPackageTest, NamesThePackageOfTheAcceptorsContextOnceItExists) {
    GiveProcessCredential();
    TestableAcceptor acceptor;
    EXPECT_EQ(acceptor.NegotiatedPackage(), std::nullopt) << "no context yet";
    EXPECT_TRUE(platform.queryAttributesCalls.empty()) << "nothing to ask about";

    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(20)});
    ASSERT_EQ(Leg(acceptor, TokenOf(40)), SEC_I_CONTINUE_NEEDED);
    platform.queryAttributes = {{SEC_E_OK, u"NTLM", SECPKG_NEGOTIATION_IN_PROGRESS},
                                {SEC_E_OK, u"Kerberos"}};
    EXPECT_EQ(acceptor.NegotiatedPackage(), u"NTLM");
    EXPECT_EQ(acceptor.NegotiatedPackage(), u"Kerberos") << "asked again, not remembered";
    ASSERT_EQ(platform.queryAttributesCalls.size(), 2u);
    EXPECT_EQ(platform.queryAttributesCalls[0].context, acceptor.Context());
    EXPECT_EQ(platform.queryAttributesCalls[0].attribute, SECPKG_ATTR_NEGOTIATION_INFO);
    EXPECT_EQ(LiveOutputBlocks(), 0u) << "each package block went back at once";

    acceptor.UnInit();
    EXPECT_EQ(acceptor.NegotiatedPackage(), std::nullopt);
    EXPECT_EQ(platform.queryAttributesCalls.size(), 2u);
}

TEST_F(NegotiatedPackageTest, IsAbsentWhenThePackageDoesNotSay) {
    GiveProcessCredential();
    TestableAcceptor acceptor;
    // A first leg that failed leaves an empty context block behind.
    platform.accept.push_back({SEC_E_INVALID_TOKEN});
    ASSERT_EQ(Leg(acceptor, TokenOf(40)), SEC_E_INVALID_TOKEN);
    ASSERT_NE(acceptor.Context(), nullptr);
    EXPECT_EQ(acceptor.NegotiatedPackage(), std::nullopt);
    EXPECT_TRUE(platform.queryAttributesCalls.empty());

    acceptor.UnInit();
    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(20)});
    ASSERT_EQ(Leg(acceptor, TokenOf(40)), SEC_I_CONTINUE_NEEDED);
    platform.queryAttributes = {
        {SEC_E_UNSUPPORTED_FUNCTION}, {SEC_E_OK, std::nullopt}, {SEC_E_OK, u""}};
    EXPECT_EQ(acceptor.NegotiatedPackage(), std::nullopt) << "the query failed";
    EXPECT_EQ(acceptor.NegotiatedPackage(), std::nullopt) << "no package record";
    EXPECT_EQ(acceptor.NegotiatedPackage(), std::nullopt) << "a package without a name";
}

TEST_F(NegotiatedPackageTest, TheInitiatorInheritsItForItsOwnContext) {
    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(30)});
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret", u"HTTP@upstream");
    EXPECT_EQ(initiator.NegotiatedPackage(), std::nullopt);
    ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    platform.queryAttributes = {{SEC_E_OK, u"Kerberos", SECPKG_NEGOTIATION_OPTIMISTIC}};
    EXPECT_EQ(initiator.NegotiatedPackage(), u"Kerberos");
    EXPECT_EQ(platform.queryAttributesCalls.at(0).context, initiator.Context());
}

// The name's copy may fail like any allocation: the error reaches the caller and the package's
// block still goes back (the fixture's end proves it).
TEST_F(NegotiatedPackageTest, ANameThatCannotBeCopiedRaisesAndGivesTheBlockBack) {
    GiveProcessCredential();
    TestableAcceptor acceptor;
    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(20)});
    ASSERT_EQ(Leg(acceptor, TokenOf(40)), SEC_I_CONTINUE_NEEDED);
    platform.queryAttributes = {{SEC_E_OK, u"A package with a name too long to fit inline"}};
    AllocationFaults::FailNth(1);
    EXPECT_THROW(acceptor.NegotiatedPackage(), std::bad_alloc);
    EXPECT_TRUE(AllocationFaults::Triggered());
    AllocationFaults::Disarm();

    platform.queryAttributes = {{SEC_E_OK, u"Kerberos", SECPKG_NEGOTIATION_COMPLETE, true}};
    EXPECT_THROW(acceptor.NegotiatedPackage(), ScriptedFailure);
}

}  // namespace
}  // namespace negauth::testing
