// The acceptor's exchange: the process-wide credential, the working buffer and its growth, the
// single retry with a doubled buffer, and what each status of the service leads to.
#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "platform/ProcessAttach.h"
#include "tests/unit/DoubleFixture.h"
#include "tests/unit/TestableAcceptor.h"

namespace negauth::testing {
namespace {

using ::testing::ElementsAre;

const Text kUntouched = u"caller's value";

class AcceptorTest : public DoubleTest {
protected:
    std::int32_t Leg(TestableAcceptor& acceptor, const Bytes& token) {
        return acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    }

    Text reply = kUntouched;
    Text user = kUntouched;
    Text domain = kUntouched;
};

TEST_F(AcceptorTest, InitializeAcquiresTheSharedCredentialOnceWithTheNegotiatePackage) {
    EXPECT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), SEC_E_OK);
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    const AcquireCall& call = platform.acquireCalls[0];
    EXPECT_FALSE(call.principalGiven);
    EXPECT_EQ(call.package, u"Negotiate");
    EXPECT_EQ(call.credentialUse, SECPKG_CRED_BOTH);
    EXPECT_FALSE(call.logonIdGiven);
    EXPECT_FALSE(call.authDataGiven);
    EXPECT_FALSE(call.getKeyGiven);
    EXPECT_NE(call.handle, &g_credHandle) << "acquired into a record of its own, then published";
    EXPECT_TRUE(platform.IsLiveCredential(g_credHandle));

    EXPECT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), SEC_E_OK);
    EXPECT_EQ(platform.acquireCalls.size(), 1u) << "a held credential is not acquired again";
}

// What the Windows entry point calls at process attach.
TEST_F(AcceptorTest, AProcessAttachLeavesTheSharedCredentialEmpty) {
    const CredHandle held[] = {{0x1234, 0x5678}, {0x1234, 0}, {0, 0x5678}};
    for (const CredHandle& credential : held) {
        g_credHandle = credential;
        negauth::platform::ProcessAttached();
        EXPECT_EQ(g_credHandle.dwLower, 0u);
        EXPECT_EQ(g_credHandle.dwUpper, 0u);
    }
}

TEST_F(AcceptorTest, AFailedAcquisitionIsReturnedAndTriedAgainByTheNextInitialize) {
    platform.acquire.push_back({SEC_E_NO_CREDENTIALS});
    EXPECT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), SEC_E_NO_CREDENTIALS);
    EXPECT_TRUE(IsHandleEmpty(g_credHandle));
    {
        TestableAcceptor acceptor;
        EXPECT_EQ(Leg(acceptor, TokenOf(10)), NEGAUTH_E_NO_CREDENTIAL);
    }
    EXPECT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), SEC_E_OK);
    EXPECT_EQ(platform.acquireCalls.size(), 2u);
}

TEST_F(AcceptorTest, WithoutTheCredentialALegReturnsSixAndTouchesNothing) {
    TestableAcceptor acceptor;
    EXPECT_EQ(Leg(acceptor, TokenOf(5000)), NEGAUTH_E_NO_CREDENTIAL);
    EXPECT_EQ(acceptor.ProcessAuthInfo(std::nullopt, reply, user, domain), NEGAUTH_E_NO_CREDENTIAL);
    EXPECT_EQ(acceptor.BufferSize(), 3000);
    EXPECT_EQ(acceptor.Context(), nullptr);
    EXPECT_TRUE(platform.acceptCalls.empty());
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(user, kUntouched);
    EXPECT_EQ(domain, kUntouched);
}

TEST_F(AcceptorTest, AnAbsentTokenRaisesBeforeAnythingChanges) {
    GiveProcessCredential();
    TestableAcceptor acceptor;
    const std::uint8_t* buffer = acceptor.Buffer();
    EXPECT_THROW(acceptor.ProcessAuthInfo(std::nullopt, reply, user, domain), NullReferenceError);
    EXPECT_EQ(acceptor.Context(), nullptr);
    EXPECT_EQ(acceptor.Buffer(), buffer);
    EXPECT_EQ(acceptor.BufferSize(), 3000);
    EXPECT_TRUE(platform.acceptCalls.empty());
}

TEST_F(AcceptorTest, ATwoLegExchangeRepliesEachTimeAndEndsWithTheClientsIdentity) {
    GiveProcessCredential();
    platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(40, 100)}, {SEC_E_OK, TokenOf(20, 200)}};
    TestableAcceptor acceptor;
    const Bytes first = TokenOf(300, 1);
    const Bytes second = TokenOf(500, 7);

    EXPECT_EQ(Leg(acceptor, first), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(reply, EncodeBase64(TokenOf(40, 100)));
    EXPECT_EQ(user, kUntouched);
    EXPECT_EQ(domain, kUntouched);
    EXPECT_EQ(acceptor.hToken, nullptr);

    EXPECT_EQ(Leg(acceptor, second), SEC_E_OK);
    EXPECT_EQ(reply, EncodeBase64(TokenOf(20, 200)));
    EXPECT_EQ(user, u"alice");
    EXPECT_EQ(domain, u"TEST");
    EXPECT_TRUE(platform.IsLive(acceptor.hToken));

    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    for (const AcceptCall& call : platform.acceptCalls) {
        EXPECT_EQ(call.credential.dwLower, g_credHandle.dwLower);
        EXPECT_EQ(call.credential.dwUpper, g_credHandle.dwUpper);
        EXPECT_EQ(call.newContext, acceptor.Context());
        EXPECT_EQ(call.contextRequirements, 0u);
        EXPECT_EQ(call.dataRepresentation, SECURITY_NATIVE_DREP);
        for (const DescriptorSeen* d : {&call.input, &call.output}) {
            EXPECT_EQ(d->version, SECBUFFER_VERSION);
            EXPECT_EQ(d->count, 1u);
            EXPECT_EQ(d->type, SECBUFFER_TOKEN);
            EXPECT_EQ(d->data, acceptor.Buffer()) << "input and output share the working buffer";
        }
        EXPECT_EQ(call.output.length, 3000u);
    }
    EXPECT_FALSE(platform.acceptCalls[0].existingContextGiven);
    EXPECT_EQ(platform.acceptCalls[0].input.bytes, first);
    EXPECT_EQ(platform.acceptCalls[1].existingContext, acceptor.Context());
    EXPECT_EQ(platform.acceptCalls[1].input.bytes, second);
    EXPECT_EQ(platform.queryTokenCalls.at(0).context, acceptor.Context());
}

TEST_F(AcceptorTest, TheBufferGrowsOnlyToTheExactLengthOfALongerToken) {
    GiveProcessCredential();
    struct Case {
        std::size_t tokenLength;
        std::int32_t expectedSize;
    };
    for (const Case c : {Case{0, 3000}, Case{3000, 3000}, Case{3001, 3001}, Case{70000, 70000}}) {
        platform.accept.push_back({SEC_I_CONTINUE_NEEDED, {}});
        TestableAcceptor acceptor;
        const Bytes token = TokenOf(c.tokenLength);
        EXPECT_EQ(Leg(acceptor, token), SEC_I_CONTINUE_NEEDED);
        EXPECT_EQ(acceptor.BufferSize(), c.expectedSize) << c.tokenLength;
        const AcceptCall& call = platform.acceptCalls.back();
        EXPECT_EQ(call.input.length, c.tokenLength);
        EXPECT_EQ(call.input.bytes, token);
        EXPECT_EQ(call.output.length, static_cast<ULONG>(c.expectedSize));
    }
}

TEST_F(AcceptorTest, AReplyThatDoesNotFitIsRetriedOnceWithADoubledBuffer) {
    GiveProcessCredential();
    const Bytes token = TokenOf(1200);
    const Bytes longReply = TokenOf(5000, 9);
    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, longReply});
    TestableAcceptor acceptor;

    EXPECT_EQ(Leg(acceptor, token), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(reply, EncodeBase64(longReply));
    EXPECT_EQ(acceptor.BufferSize(), 6000);
    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    const AcceptCall& retry = platform.acceptCalls[1];
    EXPECT_EQ(retry.input.length, 1200u);
    EXPECT_EQ(retry.input.bytes, token) << "the token stays at the start of the grown buffer";
    EXPECT_EQ(retry.output.length, 6000u);
    EXPECT_EQ(retry.input.data, acceptor.Buffer());
    EXPECT_FALSE(retry.existingContextGiven) << "a first leg retries without a context";
    EXPECT_EQ(retry.newContext, acceptor.Context());
}

TEST_F(AcceptorTest, ASecondShortageIsReturnedWithoutAThirdCall) {
    GiveProcessCredential();
    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(7000)});
    TestableAcceptor acceptor;
    EXPECT_EQ(Leg(acceptor, TokenOf(100)), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(platform.acceptCalls.size(), 2u);
    EXPECT_EQ(acceptor.BufferSize(), 6000);
    EXPECT_NE(acceptor.Context(), nullptr);
    EXPECT_EQ(reply, kUntouched);
}

TEST_F(AcceptorTest, AShortageReportedOutrightIsAlsoRetriedOnce) {
    GiveProcessCredential();
    platform.accept = {{SEC_E_INSUFFICIENT_MEMORY}, {SEC_E_OK, TokenOf(3)}};
    TestableAcceptor acceptor;
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_OK);
    EXPECT_EQ(acceptor.BufferSize(), 6000);
    EXPECT_EQ(platform.acceptCalls.size(), 2u);
}

TEST_F(AcceptorTest, AtTheDoublingLimitTheRetryRunsWithTheBufferUnchanged) {
    GiveProcessCredential();
    platform.accept = {{SEC_E_INSUFFICIENT_MEMORY}, {SEC_I_CONTINUE_NEEDED, TokenOf(8)}};
    TestableAcceptor acceptor;
    acceptor.PretendBufferSize(0x40000000);
    const int allocationsBefore = platform.localAllocCount;
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(acceptor.BufferSize(), 0x40000000);
    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    EXPECT_EQ(platform.acceptCalls[1].output.length, 0x40000000u);
    EXPECT_EQ(platform.localAllocCount, allocationsBefore + 1) << "only the context block";
    acceptor.PretendBufferSize(3000);
}

TEST_F(AcceptorTest, WhenTheDoubledBufferCannotBeAllocatedTheShortageIsReturned) {
    GiveProcessCredential();
    platform.accept.push_back({SEC_E_INSUFFICIENT_MEMORY});
    TestableAcceptor acceptor;
    platform.failLocalAllocAt = {platform.localAllocCount + 2};  // after the context block
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(acceptor.BufferSize(), 3000);
    EXPECT_NE(acceptor.Context(), nullptr);
    EXPECT_EQ(platform.acceptCalls.size(), 1u);
    EXPECT_EQ(reply, kUntouched);
}

// What each status of the service leads to.
struct StatusCase {
    const char* name;
    SECURITY_STATUS accepted;
    std::optional<SECURITY_STATUS> completion;  // scripted for CompleteAuthToken
    std::int32_t expected;
    bool completes;  // CompleteAuthToken is called
    bool writesReply;
    bool readsIdentity;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptorStatusTest : public AcceptorTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AcceptorStatusTest, ActsOnTheServiceStatus) {
    const StatusCase& c = GetParam();
    GiveProcessCredential();
    platform.accept.push_back({c.accepted, TokenOf(12, 50)});
    if (c.completion) {
        platform.complete.push_back({*c.completion});
    }
    TestableAcceptor acceptor;
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), c.expected);
    EXPECT_EQ(platform.completeCalls.size(), c.completes ? 1u : 0u);
    if (c.completes) {
        EXPECT_EQ(platform.completeCalls[0].context, acceptor.Context());
        EXPECT_EQ(platform.completeCalls[0].token.data, acceptor.Buffer());
        EXPECT_EQ(platform.completeCalls[0].token.length, 12u);
    }
    EXPECT_EQ(reply, c.writesReply ? Text(EncodeBase64(TokenOf(12, 50))) : kUntouched);
    EXPECT_EQ(platform.queryTokenCalls.size(), c.readsIdentity ? 1u : 0u);
    EXPECT_EQ(user, c.readsIdentity ? Text(u"alice") : kUntouched);
    EXPECT_EQ(domain, c.readsIdentity ? Text(u"TEST") : kUntouched);
    EXPECT_EQ(acceptor.hToken != nullptr, c.readsIdentity);
    EXPECT_NE(acceptor.Context(), nullptr) << "the context block stays whatever the outcome";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AcceptorStatusTest,
    ::testing::Values(
        StatusCase{"Ok", SEC_E_OK, {}, SEC_E_OK, false, true, true},
        StatusCase{
            "Continue", SEC_I_CONTINUE_NEEDED, {}, SEC_I_CONTINUE_NEEDED, false, true, false},
        // A completed token that still needs another leg is a continuation, with its reply.
        StatusCase{"CompleteAndContinue", SEC_I_COMPLETE_AND_CONTINUE, SEC_E_OK,
                   SEC_I_CONTINUE_NEEDED, true, true, false},
        StatusCase{"CompleteAndContinueFailing", SEC_I_COMPLETE_AND_CONTINUE, SEC_E_INTERNAL_ERROR,
                   SEC_E_INTERNAL_ERROR, true, false, false},
        // 0 always comes with the reply and the identity.
        StatusCase{"CompleteNeeded", SEC_I_COMPLETE_NEEDED, SEC_E_OK, SEC_E_OK, true, true, true},
        StatusCase{"CompleteNeededFailing", SEC_I_COMPLETE_NEEDED, SEC_E_INVALID_TOKEN,
                   SEC_E_INVALID_TOKEN, true, false, false},
        StatusCase{"Failure", SEC_E_LOGON_DENIED, {}, SEC_E_LOGON_DENIED, false, false, false},
        StatusCase{"OtherInformation", 0x00090320, {}, 0x00090320, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcceptorTest, AnEmptyTokenOnAFreshObjectIsPassedOnAndTheNextLegStartsTheContext) {
    GiveProcessCredential();
    platform.accept = {{SEC_E_INVALID_TOKEN}, {SEC_I_CONTINUE_NEEDED, TokenOf(4)}};
    TestableAcceptor acceptor;
    EXPECT_EQ(Leg(acceptor, {}), SEC_E_INVALID_TOKEN);
    EXPECT_EQ(acceptor.BufferSize(), 3000);
    EXPECT_EQ(platform.acceptCalls[0].input.length, 0u);
    ASSERT_NE(acceptor.Context(), nullptr);

    EXPECT_EQ(Leg(acceptor, TokenOf(5)), SEC_I_CONTINUE_NEEDED);
    EXPECT_FALSE(platform.acceptCalls[1].existingContextGiven)
        << "a block the services never filled is no context to continue";
    EXPECT_EQ(platform.acceptCalls[1].newContext, acceptor.Context()) << "it receives the new one";
    EXPECT_TRUE(platform.IsLiveContext(*acceptor.Context()));

    platform.accept.push_back({SEC_E_OK, TokenOf(2)});
    EXPECT_EQ(Leg(acceptor, TokenOf(6)), SEC_E_OK);
    EXPECT_EQ(platform.acceptCalls[2].existingContext, acceptor.Context())
        << "once filled, the block is the context the next leg continues";
}

TEST_F(AcceptorTest, ACompletingLegWithAnEmptyReplyWritesTheEmptyTextAndReadsTheIdentity) {
    GiveProcessCredential();
    platform.accept.push_back({SEC_E_OK, {}});
    TestableAcceptor acceptor;
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_OK);
    EXPECT_EQ(reply, Text(u""));
    EXPECT_EQ(user, u"alice");
}

}  // namespace
}  // namespace negauth::testing
