// The UTF-8 Basic check: what reaches the logon, how each outcome reads as a Status, the token
// the object holds and gives back, and the decoding of a Basic header's credentials.
#include <string>
#include <utility>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/BasicLogon.h>
#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kClef = "\xF0\x9D\x84\x9E";  // U+1D11E
const std::u16string kClef16 = u"\U0001D11E";

struct CheckCase {
    const char* name;
    std::string domain;
    std::string user;
    std::string password;
    std::vector<LogonAction> answers;
    Status status;
    std::int32_t nativeStatus;
    // What the logon was handed (user, domain, password); absent when it was not asked.
    std::optional<std::vector<std::u16string>> logonSeen;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class BasicLogonCheckTest : public DoubleTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(BasicLogonCheckTest, AnswersOneStatusAndPassesOnlyWellFormedTexts) {
    const CheckCase& c = GetParam();
    platform.logon.assign(c.answers.begin(), c.answers.end());
    {
        BasicLogon logon;
        const Result result = logon.Check(c.domain, c.user, c.password);

        EXPECT_EQ(result.status, c.status) << Describe(result);
        EXPECT_EQ(result.nativeStatus, c.nativeStatus);
        EXPECT_TRUE(result.replyToken.empty());
        EXPECT_THAT(result.detail.message, Not(HasSubstr("secret")));
        if (c.logonSeen) {
            ASSERT_EQ(platform.logonCalls.size(), 1u);
            const LogonCall& call = platform.logonCalls[0];
            EXPECT_EQ(std::vector<std::u16string>({call.user, call.domain, call.password}),
                      *c.logonSeen);
        } else {
            EXPECT_THAT(platform.trace, IsEmpty()) << "nothing reaches the platform";
        }
        if (c.status == Status::Ok) {
            EXPECT_EQ(result.user, c.user);
            EXPECT_EQ(result.domain, c.domain);
            EXPECT_TRUE(platform.IsLive(logon.Token()));
        } else {
            EXPECT_TRUE(result.user.empty() && result.domain.empty());
            EXPECT_EQ(logon.Token(), nullptr);
        }
    }
    for (const LocalFreeSeen& block : platform.localFrees) {
        EXPECT_TRUE(block.wiped) << "a native copy was freed without being wiped";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BasicLogonCheckTest,
    ::testing::Values(CheckCase{"Accepted",
                                "TEST",
                                "alice",
                                "secret",
                                {{1}},
                                Status::Ok,
                                NEGAUTH_BASIC_NO_ERROR,
                                std::vector<std::u16string>{u"alice", u"TEST", u"secret"}},
                      CheckCase{"AcceptedOutsideTheBmp",
                                "D" + kClef,
                                kClef + "bob",
                                "pa" + kClef,
                                {{1}},
                                Status::Ok,
                                NEGAUTH_BASIC_NO_ERROR,
                                std::vector<std::u16string>{kClef16 + u"bob", u"D" + kClef16,
                                                            u"pa" + kClef16}},
                      CheckCase{"Refused",
                                "",
                                "alice",
                                "wrong",
                                {{0, ERROR_LOGON_FAILURE}},
                                Status::LogonRefused,
                                static_cast<std::int32_t>(ERROR_LOGON_FAILURE),
                                std::vector<std::u16string>{u"alice", u"", u"wrong"}},
                      CheckCase{"EmptyPasswordNeverTried",
                                "TEST",
                                "alice",
                                "",
                                {},
                                Status::EmptyPassword,
                                NEGAUTH_BASIC_NO_ERROR,
                                std::nullopt},
                      CheckCase{"EmptyUserGoesToTheLogon",
                                "",
                                "",
                                "",
                                {{0, ERROR_LOGON_FAILURE}},
                                Status::LogonRefused,
                                static_cast<std::int32_t>(ERROR_LOGON_FAILURE),
                                std::vector<std::u16string>{u"", u"", u""}},
                      CheckCase{"TruncatedSequenceInPassword",
                                "TEST",
                                "alice",
                                "secret\xC3",
                                {},
                                Status::InvalidText,
                                0,
                                std::nullopt},
                      CheckCase{"OverlongSlashInUser",
                                "TEST",
                                "a\xC0\xAF",
                                "secret",
                                {},
                                Status::InvalidText,
                                0,
                                std::nullopt},
                      CheckCase{"EncodedSurrogateInDomain",
                                "\xED\xA0\x80",
                                "alice",
                                "secret",
                                {},
                                Status::InvalidText,
                                0,
                                std::nullopt},
                      CheckCase{"NulInUser",
                                "TEST",
                                std::string("alice\0admin", 11),
                                "secret",
                                {},
                                Status::InvalidText,
                                NEGAUTH_BASIC_ABANDONED,
                                std::nullopt},
                      CheckCase{"NulInPassword",
                                "TEST",
                                "alice",
                                std::string("secret\0", 7),
                                {},
                                Status::InvalidText,
                                NEGAUTH_BASIC_ABANDONED,
                                std::nullopt}));

TEST_F(DoubleTest, BasicLogonInvalidTextNamesTheFieldButNotItsBytes) {
    BasicLogon logon;
    const Result result = logon.Check("TEST", "alice", "secret\xFF");
    EXPECT_EQ(result.status, Status::InvalidText);
    EXPECT_EQ(result.detail.category, StatusCategory::MalformedToken);
    EXPECT_EQ(result.detail.message, "the password is not well-formed UTF-8");
}

TEST_F(DoubleTest, BasicLogonKeepsItsTokenThroughRefusalsAndMovesAndClosesIt) {
    platform.logon = {{1}, {0, ERROR_LOGON_FAILURE}, {1}};
    HANDLE first = nullptr;
    {
        BasicLogon logon;
        ASSERT_EQ(logon.Check("", "alice", "secret").status, Status::Ok);
        first = logon.Token();
        EXPECT_EQ(logon.Check("", "alice", "wrong").status, Status::LogonRefused);
        EXPECT_EQ(logon.Token(), first) << "a refused check leaves the token held before";

        BasicLogon moved(std::move(logon));
        EXPECT_EQ(moved.Token(), first);
        EXPECT_EQ(logon.Token(), nullptr);  // NOLINT(bugprone-use-after-move): the contract
        ASSERT_EQ(logon.Check("", "bob", "secret").status, Status::Ok)
            << "an object moved from checks again";
        EXPECT_TRUE(platform.IsLive(logon.Token()));

        logon = std::move(moved);
        EXPECT_EQ(logon.Token(), first);
        EXPECT_EQ(platform.closedHandles.size(), 1u) << "assigning over a token closes it";
    }
    EXPECT_EQ(platform.closedHandles.size(), 2u);
    EXPECT_FALSE(platform.IsLive(first));
}

std::string HeaderOf(const std::string& credentials) {
    const std::u16string text = EncodeBase64(
        {reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size()});
    return {text.begin(), text.end()};
}

struct HeaderCase {
    const char* name;
    std::string header;
    std::vector<std::string> parts;  // domain, user, password
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class BasicHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BasicHeaderTest, SplitsUserAndPasswordAtTheFirstColonAndTheDomainAtTheBackslash) {
    const HeaderCase& c = GetParam();
    const BasicCredentials credentials = BasicCredentials::FromHeader(c.header);
    EXPECT_EQ(std::vector<std::string>(
                  {credentials.Domain(), credentials.User(), credentials.Password()}),
              c.parts);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BasicHeaderTest,
    ::testing::Values(
        HeaderCase{
            "Rfc7617Example", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==", {"", "Aladdin", "open sesame"}},
        HeaderCase{
            "DomainAndColonsInPassword", HeaderOf("TEST\\alice:a:b:"), {"TEST", "alice", "a:b:"}},
        HeaderCase{"OnlyTheFirstBackslashSplits", HeaderOf("A\\B\\c:pw"), {"A", "B\\c", "pw"}},
        HeaderCase{"EmptyPassword", HeaderOf("alice:"), {"", "alice", ""}},
        HeaderCase{"OutsideTheBmp", HeaderOf(kClef + ":" + kClef), {"", kClef, kClef}}));

TEST(BasicHeaderRefusalTest, RefusesWhatIsNotBase64OrNotUtf8OrHasNoColon) {
    EXPECT_THROW(BasicCredentials::FromHeader("not base64!"), FormatError);
    EXPECT_THROW(BasicCredentials::FromHeader("YWxp\xC3\xA9"), FormatError) << "beyond ASCII";
    EXPECT_THROW(BasicCredentials::FromHeader(HeaderOf("alice")), FormatError);
    EXPECT_THROW(BasicCredentials::FromHeader(HeaderOf("alice:\xC3\x28")), EncodingError);
    try {
        BasicCredentials::FromHeader(HeaderOf("alice:secret\xFF"));
        ADD_FAILURE() << "no error raised";
    } catch (const EncodingError& error) {
        EXPECT_THAT(error.what(), Not(HasSubstr("secret")));
    }
}

TEST(BasicHeaderMoveTest, AMovedFromObjectHoldsEmptyTexts) {
    BasicCredentials credentials = BasicCredentials::FromHeader(HeaderOf("D\\alice:secret"));
    BasicCredentials moved(std::move(credentials));
    EXPECT_EQ(moved.Password(), "secret");
    // NOLINTNEXTLINE(bugprone-use-after-move): the contract
    EXPECT_TRUE(credentials.Domain().empty() && credentials.User().empty() &&
                credentials.Password().empty());
}

}  // namespace
}  // namespace negauth::testing
