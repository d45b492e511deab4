// The Basic credential check: what each kind of credentials leads to, what the logon is asked,
// the token an object holds across later checks, and its release.
#include <climits>
#include <string>
#include <vector>

#include <negauth/BasicAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

using namespace std::string_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A logon error code with the top bit set, which must reach the signed output bit for bit.
constexpr DWORD kStatusLogonFailure = 0xC000006D;

// Values a caller may have left in pnLastError; none of them may change the outcome.
constexpr std::int32_t kPriorValues[] = {
    0, 1, NEGAUTH_BASIC_NO_ERROR, NEGAUTH_BASIC_ABANDONED, ERROR_LOGON_FAILURE, INT32_MIN};

class BasicTest : public DoubleTest {
protected:
    // Accepts alice on `basic` and returns the token it now holds.
    HANDLE Accept(BasicAuthenticator& basic) {
        platform.logon.push_back({1});
        std::int32_t lastError = 0;
        EXPECT_EQ(basic.ProcessAuthInfo(u"TEST", u"alice", u"secret", lastError), 1);
        EXPECT_EQ(lastError, NEGAUTH_BASIC_NO_ERROR);
        EXPECT_TRUE(!platform.logonCalls.empty() && platform.logonCalls.back().tokenWasNull)
            << "the token variable starts null, also when a token is held";
        EXPECT_TRUE(platform.IsLive(basic.hToken));
        return basic.hToken;
    }

    void ExpectFreedCopiesWiped() {
        for (const LocalFreeSeen& block : platform.localFrees) {
            EXPECT_TRUE(block.wiped) << "a native copy was freed without being wiped";
        }
    }
};

// What the logon was handed, in its own order: user name, domain, password.
struct LogonStrings {
    std::u16string user;
    std::u16string domain;
    std::u16string password;
};

struct OutcomeCase {
    const char* name;
    Text domain;
    Text user;
    Text password;
    std::vector<LogonAction> answers;  // the system's answer, when it is asked
    std::vector<int> failLocalAllocAt;
    std::int32_t result;
    std::int32_t lastError;
    int nativeCopies;                       // LocalAlloc calls the check makes
    std::optional<LogonStrings> logonSeen;  // absent: no logon was attempted
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class BasicOutcomeTest : public BasicTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(BasicOutcomeTest, AnswersAsTheCredentialsAndTheLogonDecide) {
    const OutcomeCase& c = GetParam();
    for (const std::int32_t prior : kPriorValues) {
        SCOPED_TRACE("pnLastError before the call: " + std::to_string(prior));
        platform.Reset();
        platform.logon.assign(c.answers.begin(), c.answers.end());
        platform.failLocalAllocAt = c.failLocalAllocAt;
        std::int32_t lastError = prior;
        BasicAuthenticator basic;

        EXPECT_EQ(basic.ProcessAuthInfo(c.domain, c.user, c.password, lastError), c.result);
        EXPECT_EQ(lastError, c.lastError);
        EXPECT_EQ(platform.localAllocCount, c.nativeCopies);
        if (c.logonSeen) {
            ASSERT_EQ(platform.logonCalls.size(), 1u);
            const LogonCall& call = platform.logonCalls[0];
            EXPECT_FALSE(call.userNull || call.domainNull || call.passwordNull);
            EXPECT_EQ(call.user, c.logonSeen->user);
            EXPECT_EQ(call.domain, c.logonSeen->domain);
            EXPECT_EQ(call.password, c.logonSeen->password);
            EXPECT_EQ(call.logonType, LOGON32_LOGON_NETWORK);
            EXPECT_EQ(call.logonProvider, LOGON32_PROVIDER_DEFAULT);
            EXPECT_TRUE(call.tokenWasNull);
        } else {
            EXPECT_THAT(platform.logonCalls, IsEmpty());
        }
        if (c.result == 1) {
            EXPECT_THAT(platform.TokensHandedOut(), ElementsAre(basic.hToken));
            EXPECT_TRUE(platform.IsLive(basic.hToken));
        } else {
            EXPECT_EQ(basic.hToken, nullptr);
        }
        EXPECT_THAT(platform.Outstanding(), ::testing::SizeIs(c.result == 1 ? 1u : 0u))
            << "nothing but the token outlives the call";

        basic.Dispose();
        ExpectFreedCopiesWiped();
        ExpectAllReleased();
    }
}

const std::u16string kClef = u"\U0001D11E";  // outside the BMP: a surrogate pair in UTF-16

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BasicOutcomeTest,
    ::testing::Values(
        OutcomeCase{"AbsentUser", u"TEST", {}, u"secret", {}, {}, 0, -3, 0, {}},
        OutcomeCase{"AbsentUserAbsentPassword", {}, {}, {}, {}, {}, 0, -3, 0, {}},
        OutcomeCase{"AbsentUserEmptyPassword", u"", {}, u"", {}, {}, 0, -3, 0, {}},
        OutcomeCase{"UserWithAbsentPassword", u"TEST", u"alice", {}, {}, {}, 0, -3, 0, {}},
        OutcomeCase{"UserWithEmptyPassword", u"TEST", u"alice", u"", {}, {}, 0, -2, 0, {}},
        OutcomeCase{"Accepted",
                    u"TEST",
                    u"alice",
                    u"secret",
                    {{1}},
                    {},
                    1,
                    -2,
                    3,
                    LogonStrings{u"alice", u"TEST", u"secret"}},
        OutcomeCase{"AcceptedWithAbsentDomain",
                    {},
                    u"alice",
                    u"secret",
                    {{1}},
                    {},
                    1,
                    -2,
                    3,
                    LogonStrings{u"alice", u"", u"secret"}},
        OutcomeCase{"AcceptedOutsideTheBmp",
                    u"D" + kClef,
                    kClef + u"bob",
                    u"pa" + kClef + u"ss",
                    {{1}},
                    {},
                    1,
                    -2,
                    3,
                    LogonStrings{kClef + u"bob", u"D" + kClef, u"pa" + kClef + u"ss"}},
        OutcomeCase{"RefusedWithEmptyDomain",
                    u"",
                    u"alice",
                    u"wrong",
                    {{0, ERROR_LOGON_FAILURE}},
                    {},
                    0,
                    static_cast<std::int32_t>(ERROR_LOGON_FAILURE),
                    3,
                    LogonStrings{u"alice", u"", u"wrong"}},
        OutcomeCase{"RefusedWithTopBitCode",
                    u"TEST",
                    u"alice",
                    u"wrong",
                    {{0, kStatusLogonFailure}},
                    {},
                    0,
                    static_cast<std::int32_t>(kStatusLogonFailure),
                    3,
                    LogonStrings{u"alice", u"TEST", u"wrong"}},
        OutcomeCase{"EmptyUserAbsentPasswordAccepted",
                    {},
                    u"",
                    {},
                    {{1}},
                    {},
                    1,
                    -2,
                    3,
                    LogonStrings{u"", u"", u""}},
        OutcomeCase{"EmptyUserEmptyPasswordRefused",
                    u"TEST",
                    u"",
                    u"",
                    {{0, ERROR_ACCOUNT_DISABLED}},
                    {},
                    0,
                    static_cast<std::int32_t>(ERROR_ACCOUNT_DISABLED),
                    3,
                    LogonStrings{u"", u"TEST", u""}},
        OutcomeCase{"EmptyUserWithPasswordAccepted",
                    u"TEST",
                    u"",
                    u"secret",
                    {{1}},
                    {},
                    1,
                    -2,
                    3,
                    LogonStrings{u"", u"TEST", u"secret"}},
        OutcomeCase{"NoMemoryForUser", u"TEST", u"alice", u"secret", {{1}}, {1}, 0, -3, 1, {}},
        OutcomeCase{"NoMemoryForDomain", {}, u"alice", u"secret", {{1}}, {2}, 0, -3, 2, {}},
        OutcomeCase{"NoMemoryForPassword", u"TEST", u"", {}, {{1}}, {3}, 0, -3, 3, {}},
        OutcomeCase{"LogonRaises",
                    u"TEST",
                    u"alice",
                    u"secret",
                    {{1, 0, true}},
                    {},
                    0,
                    -3,
                    3,
                    LogonStrings{u"alice", u"TEST", u"secret"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BasicTest, ATextHoldingANulIsRefusedBeforeAnyCopyOrLogon) {
    struct Case {
        const char* name;
        Text domain;
        Text user;
        Text password;
        std::int32_t lastError;
    };
    const Case cases[] = {
        {"user", u"TEST", u"alice\0admin"s, u"secret", -3},
        {"user that is a lone NUL", u"TEST", u"\0"s, u"secret", -3},
        {"domain", u"TE\0ST"s, u"alice", u"secret", -3},
        {"password", u"TEST", u"alice", u"secret\0"s, -3},
        {"password beside an empty user", {}, u"", u"\0secret"s, -3},
        // The empty password is refused first, as it would be without the NUL.
        {"user with an empty password", u"TEST", u"alice\0admin"s, u"", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.logon.push_back({1});
        BasicAuthenticator basic;
        std::int32_t lastError = 0;
        EXPECT_EQ(basic.ProcessAuthInfo(c.domain, c.user, c.password, lastError), 0);
        EXPECT_EQ(lastError, c.lastError);
        EXPECT_EQ(basic.hToken, nullptr);
        EXPECT_EQ(platform.localAllocCount, 0);
        EXPECT_THAT(platform.logonCalls, IsEmpty());
        platform.logon.clear();
    }
}

TEST_F(BasicTest, ATokenFromAnEarlierCheckSurvivesEveryLaterCheckThatIsNotAccepted) {
    struct Case {
        const char* name;
        Text user;
        Text password;
        std::vector<LogonAction> logon;
        int failCopy;  // the later check's native copy (1 to 3) that finds no memory; 0: none
        std::int32_t lastError;
    };
    const Case cases[] = {
        {"empty password", u"bob", u"", {}, 0, -2},
        {"absent user", {}, u"secret", {}, 0, -3},
        {"absent password", u"bob", {}, {}, 0, -3},
        {"NUL in the user", u"bob\0x"s, u"secret", {}, 0, -3},
        {"no memory for the password", u"bob", u"secret", {{1}}, 3, -3},
        {"refused by the logon", u"bob", u"wrong", {{0, ERROR_LOGON_FAILURE}}, 0, 1326},
        {"raised by the logon", u"bob", u"secret", {{1, 0, true}}, 0, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.Reset();
        BasicAuthenticator basic;
        const HANDLE earlier = Accept(basic);

        platform.logon.assign(c.logon.begin(), c.logon.end());
        if (c.failCopy != 0) {
            platform.failLocalAllocAt = {platform.localAllocCount + c.failCopy};
        }
        std::int32_t lastError = 0;
        EXPECT_EQ(basic.ProcessAuthInfo(u"TEST", c.user, c.password, lastError), 0);
        EXPECT_EQ(lastError, c.lastError);
        EXPECT_EQ(basic.hToken, earlier);
        EXPECT_TRUE(platform.IsLive(earlier));
        EXPECT_THAT(platform.closedHandles, IsEmpty());

        basic.Dispose();
        EXPECT_THAT(platform.closedHandles, ElementsAre(earlier));
        ExpectFreedCopiesWiped();
        ExpectAllReleased();
    }
}

TEST_F(BasicTest, ASecondAcceptedCheckClosesTheEarlierToken) {
    BasicAuthenticator basic;
    const HANDLE first = Accept(basic);
    const HANDLE second = Accept(basic);
    EXPECT_NE(second, first);
    EXPECT_FALSE(platform.IsLive(first));
    EXPECT_THAT(platform.closedHandles, ElementsAre(first));

    basic.Dispose();
    EXPECT_THAT(platform.closedHandles, ElementsAre(first, second));
}

TEST_F(BasicTest, UnInitAndDisposeCloseTheTokenOnceAndMayBeRepeated) {
    BasicAuthenticator basic;
    basic.UnInit();
    basic.Dispose();
    EXPECT_THAT(platform.closedHandles, IsEmpty()) << "an object without a token closes nothing";

    const HANDLE token = Accept(basic);
    basic.UnInit();
    EXPECT_EQ(basic.hToken, nullptr);
    EXPECT_FALSE(platform.IsLive(token));
    basic.UnInit();
    basic.Dispose();
    basic.Dispose();
    EXPECT_THAT(platform.closedHandles, ElementsAre(token));
}

TEST_F(BasicTest, AfterDisposeACheckWorksAsOnANewObject) {
    BasicAuthenticator basic;
    const HANDLE first = Accept(basic);
    basic.Dispose();

    platform.logon.push_back({0, ERROR_LOGON_FAILURE});
    std::int32_t lastError = 0;
    EXPECT_EQ(basic.ProcessAuthInfo(u"TEST", u"alice", u"wrong", lastError), 0);
    EXPECT_EQ(lastError, 1326);
    EXPECT_EQ(basic.hToken, nullptr);

    const HANDLE second = Accept(basic);
    EXPECT_NE(second, first);
    EXPECT_THAT(platform.closedHandles, ElementsAre(first))
        << "the disposed token is not closed again";
}

TEST_F(BasicTest, DestroyingAnObjectClosesItsToken) {
    HANDLE token = nullptr;
    {
        BasicAuthenticator basic;
        token = Accept(basic);
    }
    EXPECT_FALSE(platform.IsLive(token));
    EXPECT_THAT(platform.closedHandles, ElementsAre(token));
}

// A subclass that sees the release step Dispose() runs.
class RecordingBasic : public BasicAuthenticator {
public:
    using BasicAuthenticator::Dispose;
    void DisposeWith(bool disposing) { Dispose(disposing); }
    std::vector<bool> disposals;

protected:
    void Dispose(bool disposing) override {
        disposals.push_back(disposing);
        BasicAuthenticator::Dispose(disposing);
    }
};

TEST_F(BasicTest, DisposeRunsTheOverridableStepWithTrueAndFalseReleasesNothing) {
    RecordingBasic basic;
    const HANDLE token = Accept(basic);
    basic.DisposeWith(false);
    EXPECT_EQ(basic.hToken, token);
    EXPECT_TRUE(platform.IsLive(token));

    basic.Dispose();
    EXPECT_THAT(basic.disposals, ElementsAre(false, true));
    EXPECT_EQ(basic.hToken, nullptr);
    EXPECT_FALSE(platform.IsLive(token));
}

}  // namespace
}  // namespace negauth::testing
