// The initiator's exchange: what ProcessToken does with each kind of server token in each state,
// the arguments of the acquisition and the initiation, what each initiation status leads to, and
// how the working buffer follows the server's tokens.
#include <negauth/Errors.h>
#include "tests/unit/InitiatorFixture.h"

namespace negauth::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(InitiatorTest, ATypicalExchangeSendsAFirstTokenAndAnswersTheServer) {
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(40, 100)}, {SEC_E_OK, TokenOf(20, 200)}};
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(reply, Base64Of(TokenOf(40, 100)));
    EXPECT_EQ(initiator.State(), State::StateInProgress);
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    const AcquireCall& acquired = platform.acquireCalls[0];
    EXPECT_FALSE(acquired.principalGiven);
    EXPECT_EQ(acquired.package, u"Negotiate");
    EXPECT_EQ(acquired.credentialUse, SECPKG_CRED_OUTBOUND);
    EXPECT_FALSE(acquired.logonIdGiven);
    EXPECT_TRUE(acquired.authDataGiven);
    EXPECT_FALSE(acquired.getKeyGiven);
    EXPECT_EQ(acquired.handle, initiator.Credential());
    EXPECT_TRUE(platform.IsLiveCredential(*initiator.Credential()));

    const Bytes serverToken = TokenOf(300, 7);
    EXPECT_EQ(Step(initiator, Base64Of(serverToken)), SEC_E_OK);
    EXPECT_EQ(reply, Base64Of(TokenOf(20, 200)));
    EXPECT_EQ(platform.acquireCalls.size(), 1u) << "only a first leg acquires";

    ASSERT_EQ(platform.initializeCalls.size(), 2u);
    for (const InitializeCall& call : platform.initializeCalls) {
        EXPECT_EQ(call.credentialPointer, initiator.Credential());
        EXPECT_EQ(call.newContext, initiator.Context());
        EXPECT_EQ(call.targetName, std::nullopt);
        EXPECT_EQ(call.contextRequirements, 0x900u);
        EXPECT_EQ(call.reserved1, 0u);
        EXPECT_EQ(call.reserved2, 0u);
        EXPECT_EQ(call.dataRepresentation, SECURITY_NATIVE_DREP);
        for (const DescriptorSeen* d : {&call.input, &call.output}) {
            EXPECT_EQ(d->version, SECBUFFER_VERSION);
            EXPECT_EQ(d->count, 1u);
            EXPECT_EQ(d->type, SECBUFFER_TOKEN);
        }
        EXPECT_EQ(call.output.length, 0u);
        EXPECT_EQ(call.output.data, nullptr) << "the package allocates the output token";
    }
    const InitializeCall& first = platform.initializeCalls[0];
    EXPECT_FALSE(first.currentContextGiven);
    EXPECT_EQ(first.input.length, 0u);
    EXPECT_EQ(first.input.data, nullptr);
    const InitializeCall& later = platform.initializeCalls[1];
    EXPECT_EQ(later.currentContext, initiator.Context());
    EXPECT_EQ(later.input.data, initiator.Buffer());
    EXPECT_EQ(later.input.bytes, serverToken);
    EXPECT_EQ(LiveOutputBlocks(), 0u);
    EXPECT_EQ(initiator.hToken, nullptr);

    // A completed exchange still refuses a call without a token, and takes a further one.
    reply = kUntouched;
    EXPECT_EQ(Step(initiator, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(platform.initializeCalls.size(), 2u);
    platform.initialize.push_back({SEC_E_INVALID_TOKEN, {}, false});
    EXPECT_EQ(Step(initiator, Base64Of(TokenOf(5))), SEC_E_INVALID_TOKEN);
    EXPECT_EQ(platform.initializeCalls.back().currentContext, initiator.Context());
    EXPECT_EQ(reply, kUntouched);
}

// ProcessToken's choice between a first leg, a later leg and no leg at all.
enum class Outcome { FirstLeg, LaterLeg, NoServerToken, TokenBeforeAnyLeg, NotBase64 };

struct TokenCase {
    const char* name;
    bool begun;  // an earlier first leg produced a token
    Text serverToken;
    Outcome outcome;
    Bytes decoded = {};  // for a later leg
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessTokenTest : public InitiatorTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ProcessTokenTest, ChoosesTheLegByTokenAndState) {
    const TokenCase& c = GetParam();
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    if (c.begun) {
        platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(8)});
        ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        reply = kUntouched;
    }
    const State stateBefore = initiator.State();
    const std::size_t legsBefore = platform.initializeCalls.size();
    const std::size_t acquisitionsBefore = platform.acquireCalls.size();
    const int allocationsBefore = platform.localAllocCount;
    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(6, 60)});

    if (c.outcome == Outcome::NotBase64) {
        EXPECT_THROW(Step(initiator, c.serverToken), FormatError);
    } else {
        const std::int32_t expected =
            c.outcome == Outcome::NoServerToken       ? NEGAUTH_E_NO_SERVER_TOKEN
            : c.outcome == Outcome::TokenBeforeAnyLeg ? SEC_E_OK
                                                      : SEC_I_CONTINUE_NEEDED;
        EXPECT_EQ(Step(initiator, c.serverToken), expected);
    }

    const bool leg = c.outcome == Outcome::FirstLeg || c.outcome == Outcome::LaterLeg;
    EXPECT_EQ(platform.initializeCalls.size(), legsBefore + (leg ? 1 : 0));
    EXPECT_EQ(platform.acquireCalls.size(),
              acquisitionsBefore + (c.outcome == Outcome::FirstLeg ? 1 : 0));
    EXPECT_EQ(initiator.State(), leg ? State::StateInProgress : stateBefore);
    EXPECT_EQ(reply, leg                                       ? Text(Base64Of(TokenOf(6, 60)))
                     : c.outcome == Outcome::TokenBeforeAnyLeg ? std::nullopt
                                                               : kUntouched);
    if (!leg) {
        EXPECT_EQ(platform.localAllocCount, allocationsBefore)
            << "a call without a leg allocates nothing";
    }
    if (c.outcome == Outcome::LaterLeg) {
        const InitializeCall& call = platform.initializeCalls.back();
        EXPECT_EQ(call.currentContext, initiator.Context());
        EXPECT_EQ(call.input.length, c.decoded.size());
        EXPECT_EQ(call.input.bytes, c.decoded);
        EXPECT_EQ(call.input.data, initiator.Buffer());
        EXPECT_EQ(initiator.BufferSize(), 3000);
    }
}

const Bytes kABC = {'A', 'B', 'C'};

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessTokenTest,
    ::testing::Values(TokenCase{"AbsentBeforeAnyLeg", false, std::nullopt, Outcome::FirstLeg},
                      TokenCase{"EmptyBeforeAnyLeg", false, u"", Outcome::FirstLeg},
                      TokenCase{"AbsentOnceBegun", true, std::nullopt, Outcome::NoServerToken},
                      TokenCase{"EmptyOnceBegun", true, u"", Outcome::NoServerToken},
                      TokenCase{"TokenOnceBegun", true, u"QUJD", Outcome::LaterLeg, kABC},
                      TokenCase{"SpacedTokenOnceBegun", true, u" QU\tJ\r\nD ", Outcome::LaterLeg,
                                kABC},
                      TokenCase{"WhiteSpaceOnceBegun", true, u" \t\r\n", Outcome::LaterLeg, {}},
                      TokenCase{"TokenBeforeAnyLeg", false, u"QUJD", Outcome::TokenBeforeAnyLeg},
                      TokenCase{"WhiteSpaceBeforeAnyLeg", false, u"  ", Outcome::TokenBeforeAnyLeg},
                      TokenCase{"NotBase64BeforeAnyLeg", false, u"QUJ@", Outcome::NotBase64},
                      TokenCase{"NotBase64OnceBegun", true, u"QUJDR", Outcome::NotBase64}),
    [](const auto& info) { return std::string(info.param.name); });

// The identity record of a first leg, and the copies behind it.
struct IdentityCase {
    const char* name;
    Text domain;
    Text user;
    Text password;
    bool explicitIdentity;
    std::u16string domainSeen = {};
    std::u16string userSeen = {};
    std::u16string passwordSeen = {};
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentityTest : public InitiatorTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, AFirstLegPassesTheIdentityItWasGiven) {
    const IdentityCase& c = GetParam();
    TestableInitiator initiator(c.domain, c.user, c.password);
    EXPECT_EQ(initiator.Domain(), c.domain);
    EXPECT_EQ(initiator.UserName(), c.user);
    EXPECT_EQ(initiator.Password(), c.password);
    platform.trace.clear();

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    const AcquireCall& call = platform.acquireCalls[0];
    EXPECT_EQ(call.authDataGiven, c.explicitIdentity);
    if (!c.explicitIdentity) {
        EXPECT_EQ(CopyRequests(), 0u) << "without a user name nothing is copied";
        return;
    }
    EXPECT_EQ(call.flags, SEC_WINNT_AUTH_IDENTITY_UNICODE);
    const struct {
        const WCHAR* pointer;
        ULONG length;
        const std::u16string& text;
        const std::u16string& expected;
    } fields[] = {{call.userPointer, call.userLength, call.user, c.userSeen},
                  {call.domainPointer, call.domainLength, call.domain, c.domainSeen},
                  {call.passwordPointer, call.passwordLength, call.password, c.passwordSeen}};
    for (const auto& f : fields) {
        EXPECT_EQ(f.length, f.expected.size()) << "counted in code units up to the first NUL";
        EXPECT_EQ(f.text, f.expected);
        EXPECT_EQ(f.pointer == nullptr, f.expected.empty()) << "a missing text is a null pointer";
    }

    // Each copy went back once, wiped, after the output token: domain, user name, password.
    std::vector<const void*> copies;
    for (const WCHAR* p : {call.domainPointer, call.userPointer, call.passwordPointer}) {
        if (p != nullptr) {
            copies.push_back(p);
        }
    }
    std::vector<const void*> freed;
    for (const LocalFreeSeen& f : CopiesFreed()) {
        freed.push_back(f.block);
    }
    EXPECT_EQ(freed, copies);
    EXPECT_EQ(CopyRequests(), copies.size());
    ExpectCopiesWiped();
    std::vector<std::string> releases = {"FreeContextBuffer"};
    releases.resize(1 + copies.size(), "LocalFree");
    ASSERT_GE(platform.trace.size(), releases.size());
    EXPECT_EQ(
        std::vector<std::string>(platform.trace.end() - releases.size(), platform.trace.end()),
        releases);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(Table, IdentityTest,
                         ::testing::Values(
                             // U+1D11E is a surrogate pair: two code units.
                             IdentityCase{"Explicit", u"EXAMPLE", u"b\U0001D11Eb", u"p\U0001D11Ess",
                                          true, u"EXAMPLE", u"b\U0001D11Eb", u"p\U0001D11Ess"},
                             IdentityCase{"EmbeddedNuls", u"DOM\0AIN"s, u"bob\0tail"s, u"pw\0rest"s,
                                          true, u"DOM", u"bob", u"pw"},
                             IdentityCase{"AbsentDomainEmptyPassword", std::nullopt, u"bob", u"",
                                          true, u"", u"bob", u""},
                             IdentityCase{"EmptyDomainAbsentPassword", u"", u"bob", std::nullopt,
                                          true, u"", u"bob", u""},
                             IdentityCase{"EmptyUserName", u"EXAMPLE", u"", u"secret", false},
                             IdentityCase{"AbsentUserName", u"EXAMPLE", std::nullopt, u"secret",
                                          false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What each status of the initiation leads to, on a first leg.
struct StatusCase {
    const char* name;
    InitializeAction initiation;
    std::optional<SECURITY_STATUS> completion;  // scripted for CompleteAuthToken, which is then due
    std::int32_t expected;
    Text expectedReply;
    State stateAfter;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class InitiationStatusTest : public InitiatorTest,
                             public ::testing::WithParamInterface<StatusCase> {};

TEST_P(InitiationStatusTest, ActsOnTheStatus) {
    const StatusCase& c = GetParam();
    platform.initialize.push_back(c.initiation);
    if (c.completion) {
        platform.complete.push_back({*c.completion});
    }
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");

    EXPECT_EQ(Step(initiator, std::nullopt), c.expected);
    EXPECT_EQ(reply, c.expectedReply);
    EXPECT_EQ(initiator.State(), c.stateAfter);
    ASSERT_EQ(platform.completeCalls.size(), c.completion ? 1u : 0u);
    if (c.completion) {
        EXPECT_EQ(platform.completeCalls[0].context, initiator.Context());
        EXPECT_EQ(platform.completeCalls[0].token.length, c.initiation.reply.size());
    }
    EXPECT_EQ(LiveOutputBlocks(), 0u) << "the output token is given back on every path";
    EXPECT_NE(initiator.Context(), nullptr) << "the context block stays with the object";
}

const Bytes kReply = TokenOf(12, 50);
const Text kReplyText = Base64Of(kReply);

INSTANTIATE_TEST_SUITE_P(
    Table, InitiationStatusTest,
    ::testing::Values(
        StatusCase{"Ok", {SEC_E_OK, kReply}, {}, SEC_E_OK, kReplyText, State::StateInProgress},
        StatusCase{"OkEmptyOutput", {SEC_E_OK, {}}, {}, SEC_E_OK, u"", State::StateInProgress},
        StatusCase{
            "OkNoOutputBlock", {SEC_E_OK, {}, false}, {}, SEC_E_OK, u"", State::StateInProgress},
        StatusCase{"Continue",
                   {SEC_I_CONTINUE_NEEDED, kReply},
                   {},
                   SEC_I_CONTINUE_NEEDED,
                   kReplyText,
                   State::StateInProgress},
        StatusCase{"CompleteAndContinue",
                   {SEC_I_COMPLETE_AND_CONTINUE, kReply},
                   SEC_E_OK,
                   SEC_I_COMPLETE_AND_CONTINUE,
                   kReplyText,
                   State::StateInProgress},
        StatusCase{"CompleteAndContinueFailing",
                   {SEC_I_COMPLETE_AND_CONTINUE, kReply},
                   SEC_E_INTERNAL_ERROR,
                   SEC_E_INTERNAL_ERROR,
                   kUntouched,
                   State::StateInProgress},
        StatusCase{"CompleteNeeded",
                   {SEC_I_COMPLETE_NEEDED, kReply},
                   {},
                   SEC_I_COMPLETE_NEEDED,
                   kUntouched,
                   State::StateInitial},
        StatusCase{"FailureLeavingAnOutputBlock",
                   {SEC_E_LOGON_DENIED, kReply},
                   {},
                   SEC_E_LOGON_DENIED,
                   kUntouched,
                   State::StateInitial},
        StatusCase{"FailureWithoutOutputBlock",
                   {SEC_E_TARGET_UNKNOWN, {}, false},
                   {},
                   SEC_E_TARGET_UNKNOWN,
                   kUntouched,
                   State::StateInitial},
        StatusCase{"OtherInformation",
                   {0x00090320, kReply},
                   {},
                   0x00090320,
                   kUntouched,
                   State::StateInitial}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitiatorTest, AFirstLegRepeatedAfterAFailedInitiationReusesBothBlocksWithoutAContext) {
    platform.initialize = {{SEC_E_NO_AUTHENTICATING_AUTHORITY, {}, false},
                           {SEC_I_CONTINUE_NEEDED, kReply}};
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    EXPECT_EQ(Step(initiator, std::nullopt), SEC_E_NO_AUTHENTICATING_AUTHORITY);
    EXPECT_EQ(initiator.State(), State::StateInitial);
    const SecHandle firstCredential = *initiator.Credential();
    CtxtHandle* const context = initiator.Context();
    ASSERT_NE(context, nullptr);

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(initiator.State(), State::StateInProgress);
    ASSERT_EQ(platform.acquireCalls.size(), 2u);
    EXPECT_EQ(platform.acquireCalls[1].handle, initiator.Credential()) << "the same block";
    EXPECT_FALSE(platform.IsLiveCredential(firstCredential))
        << "the earlier credential is given back, not overwritten";
    EXPECT_TRUE(platform.IsLiveCredential(*initiator.Credential()));
    EXPECT_EQ(initiator.Context(), context);
    EXPECT_FALSE(platform.initializeCalls[1].currentContextGiven)
        << "a block the services never filled is no context to continue";
    EXPECT_EQ(platform.initializeCalls[1].newContext, context) << "it receives the new one";
}

TEST_F(InitiatorTest, AFailedAcquisitionIsReturnedAndTheNextFirstLegTriesAgain) {
    platform.acquire.push_back({SEC_E_NO_CREDENTIALS});
    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_E_NO_CREDENTIALS);
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(initiator.State(), State::StateInitial);
    EXPECT_EQ(initiator.Context(), nullptr);
    EXPECT_TRUE(platform.initializeCalls.empty());
    EXPECT_EQ(CopiesFreed().size(), 3u);
    ExpectCopiesWiped();

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(platform.acquireCalls.size(), 2u);
    EXPECT_FALSE(platform.initializeCalls[0].currentContextGiven);
    EXPECT_EQ(reply, kReplyText);
}

TEST_F(InitiatorTest, TheBufferGrowsOnlyToTheExactLengthOfALongerServerToken) {
    struct Case {
        std::size_t tokenLength;
        std::int32_t expectedSize;
    };
    for (const Case c : {Case{1, 3000}, Case{3000, 3000}, Case{3001, 3001}, Case{70000, 70000}}) {
        platform.initialize = {{SEC_I_CONTINUE_NEEDED, kReply}, {SEC_E_OK, {}}};
        TestableInitiator initiator(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        const Bytes token = TokenOf(c.tokenLength);
        const int allocationsBefore = platform.localAllocCount;

        EXPECT_EQ(Step(initiator, Base64Of(token)), SEC_E_OK);
        EXPECT_EQ(initiator.BufferSize(), c.expectedSize) << c.tokenLength;
        EXPECT_EQ(platform.localAllocCount - allocationsBefore, c.expectedSize > 3000 ? 1 : 0);
        const InitializeCall& call = platform.initializeCalls.back();
        EXPECT_EQ(call.input.length, c.tokenLength);
        EXPECT_EQ(call.input.bytes, token);
        EXPECT_EQ(call.input.data, initiator.Buffer());
    }
}

TEST_F(InitiatorTest, AServerTokenTheBufferCannotGrowForChangesNothing) {
    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});
    TestableInitiator initiator(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    reply = kUntouched;
    const std::uint8_t* buffer = initiator.Buffer();
    platform.failLocalAllocAt = {platform.localAllocCount + 1};

    EXPECT_EQ(Step(initiator, Base64Of(TokenOf(5000))), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(initiator.Buffer(), buffer);
    EXPECT_EQ(initiator.BufferSize(), 3000);
    EXPECT_EQ(platform.initializeCalls.size(), 1u);
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(initiator.State(), State::StateInProgress);
}

}  // namespace
}  // namespace negauth::testing
