// Where a UTF-8 initiator's tickets come from, at the seam: a ticket cache and a client keytab
// in the library's initiator record (with the package list inside), the credential an acceptor's
// client delegated, named by the acceptor's context, and delegation asked for on every leg.
#include <string>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include <negauth/Initiator.h>
#include "tests/unit/InitiatorFixture.h"

namespace negauth::testing {
namespace {

// Builds an Initiator from varying options, takes one Step and reads what the double recorded of
// the credential request and of the context request. The platform's answer is queued before the
// Step that consumes it, and the records are read afterwards. Initiators are locals of the test,
// so they give back their credentials and contexts before TearDown counts what is outstanding. The
// last test first completes an Acceptor, whose context then serves as the source of the upstream
// credential.
TEST_F(InitiatorTest, ATicketCacheAndAClientKeytabGoInTheInitiatorRecord) {
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)}};
    {
        InitiatorOptions options;
        options.target = "HTTP@upstream.example";
        options.mechanisms = AllowedMechanisms::KerberosOnly;
        // C3 A4 is U+00E4 in UTF-8. The record must hold it as one UTF-16 unit, which a
        // byte-by-byte widening would turn into two.
        options.ticketCache = "FILE:/run/app/krb5cc-\xC3\xA4";
        options.clientKeytab = "/etc/app/client.keytab";
        options.delegate = true;
        Initiator initiator(options);
        EXPECT_EQ(initiator.Step().status, Status::ContinueNeeded);
    }
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    const AcquireCall& call = platform.acquireCalls[0];
    EXPECT_TRUE(call.initiatorRecord);
    EXPECT_EQ(call.libraryRecordLength, sizeof(NEGAUTH_INITIATOR_AUTH_DATA));
    EXPECT_EQ(call.ticketCache, u"FILE:/run/app/krb5cc-\u00E4");
    EXPECT_EQ(call.clientKeytab, u"/etc/app/client.keytab");
    EXPECT_FALSE(call.delegatedFrom.has_value());
    EXPECT_EQ(call.packageList, u"Kerberos");
    // Tickets from a cache or a keytab come without an explicit identity, so the record names no
    // user.
    EXPECT_TRUE(call.user.empty());
    ASSERT_FALSE(platform.initializeCalls.empty());
    EXPECT_NE(platform.initializeCalls[0].contextRequirements & ISC_REQ_DELEGATE, 0u);
}

TEST_F(InitiatorTest, WithoutThoseOptionsNothingChanges) {
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)}};
    {
        InitiatorOptions options;
        options.target = "HTTP@upstream.example";
        Initiator initiator(options);
        EXPECT_EQ(initiator.Step().status, Status::ContinueNeeded);
    }
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    EXPECT_FALSE(platform.acquireCalls[0].initiatorRecord);
    // With no restriction and no source to name, no authentication data is passed at all, not even
    // an empty record.
    EXPECT_FALSE(platform.acquireCalls[0].authDataGiven);
    EXPECT_EQ(platform.initializeCalls[0].contextRequirements & ISC_REQ_DELEGATE, 0u);
}

TEST_F(InitiatorTest, DelegationIsAskedForAlwaysOrOnlyWhenTheKdcTrustsTheServer) {
    const struct {
        bool delegate;
        bool whenTrusted;
        // The exact value expected once the other requirement bits are masked off.
        ULONG asked;
    } cases[] = {
        {true, false, ISC_REQ_DELEGATE},
        {false, true, NEGAUTH_ISC_REQ_DELEGATE_POLICY},
        {true, true, ISC_REQ_DELEGATE},  // delegating always covers the trusted server too
        {false, false, 0},
    };
    for (const auto& c : cases) {
        // The records and the queue are replaced for each row, so index 0 is this row's first leg.
        platform.initializeCalls.clear();
        platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)}};
        InitiatorOptions options;
        options.target = "HTTP@upstream.example";
        options.delegate = c.delegate;
        options.delegateWhenTrusted = c.whenTrusted;
        Initiator initiator(options);
        EXPECT_EQ(initiator.Step().status, Status::ContinueNeeded);
        ASSERT_EQ(platform.initializeCalls.size(), 1u);
        // Masking with both bits also catches a surplus one: with both options set, the policy bit
        // must be absent.
        EXPECT_EQ(platform.initializeCalls[0].contextRequirements &
                      (ISC_REQ_DELEGATE | NEGAUTH_ISC_REQ_DELEGATE_POLICY),
                  c.asked)
            << c.delegate << c.whenTrusted;
    }
}

TEST_F(InitiatorTest, AnExplicitIdentityTakesNoTicketCache) {
    InitiatorOptions options;
    options.ticketCache = "FILE:/tmp/cache";
    // The constructor accepts the contradictory options, and the refusal shows only as the result
    // of Step.
    Initiator initiator("EXAMPLE", "bob", "secret", options);
    const Result refused = initiator.Step();
    EXPECT_EQ(refused.status, Status::InvalidParameter);
    EXPECT_TRUE(platform.acquireCalls.empty()) << "nothing reaches the platform";
}

TEST_F(InitiatorTest, ADelegatedCredentialIsNamedByTheAcceptorsContext) {
    const auto config = AcceptorConfig::Create({}).config;
    Acceptor acceptor(config);
    platform.accept.push_back({SEC_E_OK, {}});
    platform.queryAttributes.push_back({.package = u"Kerberos"});
    // Base64 text is pure ASCII, so narrowing each UTF-16 unit to a char below loses nothing.
    const std::u16string token = EncodeBase64(TokenOf(8));
    // The exchange has to be complete before its context can be named as a source, so the test
    // stops here otherwise.
    ASSERT_EQ(acceptor.Step(std::string(token.begin(), token.end())).status, Status::Ok);
    ASSERT_FALSE(platform.acceptCalls.empty());
    // Drops whatever was acquired on the accepting side, so that the count below covers the
    // upstream initiator alone.
    platform.acquireCalls.clear();
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)}};
    {
        InitiatorOptions options;
        options.target = "HTTP@backend.example";
        // Set on purpose: the acceptor as source must win over it, and the record must come out
        // with an empty cache name.
        options.ticketCache = "FILE:/not/used";
        Initiator upstream(acceptor, options);
        EXPECT_EQ(upstream.Step().status, Status::ContinueNeeded);
    }
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    const AcquireCall& call = platform.acquireCalls[0];
    EXPECT_TRUE(call.initiatorRecord);
    ASSERT_TRUE(call.delegatedFrom.has_value());
    // The acceptor is declared outside the inner block, so its context is still alive when the
    // handle is looked up.
    EXPECT_TRUE(platform.IsLiveContext(*call.delegatedFrom)) << "the acceptor's own context";
    EXPECT_TRUE(call.ticketCache.empty()) << "a delegated credential names no other source";
}

}  // namespace
}  // namespace negauth::testing
