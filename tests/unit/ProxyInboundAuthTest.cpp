// The proxy's decisions on a request's credentials, over the scripted double: which headers
// are malformed (400), refused (401 with the challenges the channel allows) or accepted, that a
// Negotiate exchange stays on its connection's Acceptor, that a completed exchange naming nobody
// is refused (403), and when a connection is bound to the identity it authenticated.
#include <negauth/Base64.h>
#include <negauth/SecurityStatus.h>
#include "proxy/InboundAuth.h"
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

using proxy::Authorization;
using proxy::ConnectionAuth;
using proxy::InboundAuth;
using proxy::InboundSettings;
using proxy::Outcome;
using ::testing::ElementsAre;

// EncodeBase64 gives UTF-16 text. Copying it unit by unit into bytes loses nothing, because the
// Base64 alphabet is ASCII.
std::string Base64(const Bytes& bytes) {
    const std::u16string text = EncodeBase64(bytes);
    return {text.begin(), text.end()};
}

// A first SPNEGO token: an InitialContextToken starts with [APPLICATION 0].
Bytes InitialToken() {
    // The first byte is what marks the start of an exchange, so it is set here whatever TokenOf
    // filled in. The tests that depend on starting over send this token, while a continuing leg
    // sends one made with 0xA1.
    Bytes token = TokenOf(30);
    token[0] = 0x60;
    return token;
}

// A scheme is matched in any letter case, and spaces and tabs around the token are dropped while
// its '=' padding stays. A scheme without its token, or with a second one, is Malformed and not
// None, so the caller can tell a broken header from an absent one. An unknown scheme still has its
// token read.
TEST(DemoAuthorizationTest, ReadsTheSchemeAndOneToken68) {
    using Kind = Authorization::Kind;
    struct Case {
        std::optional<std::string_view> header;
        Kind kind;
        std::string_view token;
    };
    const Case cases[] = {
        {std::nullopt, Kind::None, ""},
        {"Negotiate YIIabc==", Kind::Negotiate, "YIIabc=="},
        {"negotiate \t YIIabc==  ", Kind::Negotiate, "YIIabc=="},
        {"BASIC dXNlcjpwdw==", Kind::Basic, "dXNlcjpwdw=="},
        {"Bearer abc", Kind::Other, "abc"},
        {"Negotiate", Kind::Malformed, ""},
        {"Basic   ", Kind::Malformed, ""},
        {"Negotiate YWJj YWJj", Kind::Malformed, ""},
    };
    for (const Case& c : cases) {
        const Authorization read = proxy::ReadAuthorization(c.header);
        EXPECT_EQ(read.kind, c.kind) << c.header.value_or("(none)");
        EXPECT_EQ(read.token, c.token) << c.header.value_or("(none)");
    }
}

// BasicChecked gets a finished Result, so these cases need neither the double nor a connection.
TEST(DemoBasicDecisionTest, AFinishedCheckBecomesItsAnswer) {
    const InboundAuth auth(InboundSettings{"demo realm", true, false, true});
    using Category = StatusCategory;
    struct Case {
        Status status;
        std::string user;
        Category category;
        int httpStatus;
    };
    // The category decides and not the status alone: LogonRefused becomes 401 for LogonDenied and
    // ClockSkew, but 503 for NoAuthorityReachable. With Status::Ok the user name decides, 200 for
    // "alice" and 403 for an empty one.
    const Case cases[] = {
        {Status::Ok, "alice", Category::None, 200},
        {Status::Ok, "", Category::None, 403},  // a logon that names nobody signs nobody in
        {Status::LogonRefused, "alice", Category::LogonDenied, 401},
        {Status::EmptyPassword, "alice", Category::LogonDenied, 401},
        {Status::LogonRefused, "alice", Category::ClockSkew, 401},
        {Status::InvalidText, "", Category::MalformedToken, 400},
        // The KDC or the logon service down: not the client's fault, so try again later.
        {Status::LogonRefused, "alice", Category::NoAuthorityReachable, 503},
        {Status::Abandoned, "alice", Category::OutOfMemory, 503},
        {Status::InternalError, "alice", Category::Internal, 500},
    };
    for (const Case& c : cases) {
        Result check;
        check.status = c.status;
        check.user = c.user;
        check.detail.category = c.category;
        const Outcome outcome = auth.BasicChecked(check);
        const std::string what = std::string(ToString(c.category)) + " " + c.user;
        EXPECT_EQ(outcome.httpStatus, c.httpStatus) << what;
        // These three hold for each row: an identity comes with 200 and no other answer, the two
        // challenges (Negotiate and Basic) with 401, and a positive retryAfter with 503. So 400,
        // 403 and 500 carry none of them.
        EXPECT_EQ(outcome.identity.has_value(), c.httpStatus == 200) << what;
        EXPECT_EQ(outcome.wwwAuthenticate.size(), c.httpStatus == 401 ? 2u : 0u) << what;
        EXPECT_EQ(outcome.retryAfter > 0, c.httpStatus == 503) << what;
    }
}

// The second setting is the one that differs between the two cases. ElementsAre also checks the
// order: Negotiate stands before Basic.
TEST(DemoChallengeTest, PlainHttpOffersBasicOnlyWhenAllowed) {
    EXPECT_THAT(
        InboundAuth(InboundSettings{"r", false, false, true}).Challenge("x").wwwAuthenticate,
        ElementsAre("Negotiate"));
    EXPECT_THAT(InboundAuth(InboundSettings{"r", true, false, true}).Challenge("x").wwwAuthenticate,
                ElementsAre("Negotiate", "Basic realm=\"r\", charset=\"UTF-8\""));
}

// Plays the requests of one connection against the scripted double: a test queues the platform's
// answers, sends legs, then looks at the outcome and at what `connection` has kept.
class DemoNegotiateTest : public DoubleTest {
protected:
    void SetUp() override {
        DoubleTest::SetUp();
        AcceptorConfig::Created created = AcceptorConfig::Create(AcceptorOptions{});
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null config.
        ASSERT_TRUE(created.config) << Describe(created.result);
        config = std::move(created.config);
    }
    void TearDown() override {
        // The order matters: the connection, with an exchange it may still hold, goes first, then
        // the configuration, and the double they were used over is torn down last.
        connection = {};
        config.reset();
        DoubleTest::TearDown();
    }

    // One request with a Negotiate token. Each leg gets the same `connection`, so what one leg
    // leaves there is what the next one finds.
    Outcome Leg(const InboundAuth& auth, const Bytes& token) {
        return auth.Negotiate(Base64(token), connection, config, {});
    }
    // A one-leg exchange that completes as `package` for `account`.
    Outcome Completed(const InboundAuth& auth, const std::u16string& package,
                      const Account& account) {
        // Three answers are queued before the leg is sent: the accept that succeeds at once, the
        // package name, which decides the mechanism, and the account, which becomes the identity.
        platform.accept.push_back({SEC_E_OK, TokenOf(6, 80)});
        platform.queryAttributes.push_back({SEC_E_OK, package});
        platform.queryToken.push_back({SEC_E_OK, account});
        return Leg(auth, InitialToken());
    }

    // The two differ in the third setting alone, which lets a Kerberos exchange bind its
    // connection too. Both offer Basic, so a plain challenge from either has two entries.
    const InboundAuth bindsNtlmOnly{InboundSettings{"demo realm", true, false, true}};
    const InboundAuth bindsKerberosToo{InboundSettings{"demo realm", true, true, true}};
    std::shared_ptr<const AcceptorConfig> config;
    ConnectionAuth connection;
};

TEST_F(DemoNegotiateTest, AnExchangeKeepsItsAcceptorAcrossLegsOfOneConnection) {
    // The first leg is left unfinished and the second completes. One package name is enough, as
    // one exchange completes.
    platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(5, 40)}, {SEC_E_OK, TokenOf(6, 80)}};
    platform.queryAttributes.push_back({SEC_E_OK, u"NTLM"});

    const Outcome first = Leg(bindsNtlmOnly, InitialToken());
    EXPECT_EQ(first.httpStatus, 401);
    // An unfinished exchange is also a 401, but it carries the continuation token alone. Two
    // entries here would mean that the exchange was dropped and the client challenged anew.
    EXPECT_THAT(first.wwwAuthenticate, ElementsAre("Negotiate " + Base64(TokenOf(5, 40))));
    ASSERT_TRUE(connection.exchange);

    const Outcome second = Leg(bindsNtlmOnly, TokenOf(9, 0xA1));
    EXPECT_EQ(second.httpStatus, 200);
    // The last token goes back with the 200 as well, since the client needs it to verify the
    // server.
    EXPECT_THAT(second.wwwAuthenticate, ElementsAre("Negotiate " + Base64(TokenOf(6, 80))));
    EXPECT_TRUE(second.mutual);
    ASSERT_TRUE(second.identity);
    EXPECT_EQ(second.identity->user, "alice");
    EXPECT_EQ(second.identity->domain, "TEST");
    EXPECT_EQ(second.identity->mechanism, Mechanism::Ntlm);
    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    EXPECT_TRUE(platform.acceptCalls[1].existingContextGiven) << "the same object, continued";
    EXPECT_FALSE(connection.exchange) << "a completed exchange is disposed of";
}

TEST_F(DemoNegotiateTest, AFirstTokenOnABusyConnectionStartsOver) {
    // Both answers ask for more, so an exchange is still pending when the second first token
    // arrives. Had the leg continued it, the second call would have been given the existing
    // context.
    platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(5)}, {SEC_I_CONTINUE_NEEDED, TokenOf(5)}};
    Leg(bindsNtlmOnly, InitialToken());
    Leg(bindsNtlmOnly, InitialToken());
    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    EXPECT_FALSE(platform.acceptCalls[1].existingContextGiven);
}

TEST_F(DemoNegotiateTest, AFailedExchangeIsChallengedAgainAndForgotten) {
    platform.accept.push_back({SEC_E_LOGON_DENIED});
    const Outcome outcome = Leg(bindsNtlmOnly, InitialToken());
    EXPECT_EQ(outcome.httpStatus, 401);
    EXPECT_EQ(outcome.wwwAuthenticate.size(), 2u);
    // 0x8009030C is SEC_E_LOGON_DENIED: the reason keeps the platform's own code, so a log line
    // can be traced to it.
    EXPECT_NE(outcome.reason.find("0x8009030C"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(connection.exchange);
    EXPECT_FALSE(connection.bound);
}

TEST_F(DemoNegotiateTest, AFailedLegIsAnsweredByItsCategory) {
    struct Case {
        SECURITY_STATUS status;
        int httpStatus;
    };
    const Case cases[] = {
        {SEC_E_INVALID_TOKEN, 400},
        {SEC_E_LOGON_DENIED, 401},
        {SEC_E_NO_AUTHENTICATING_AUTHORITY, 503},
    };
    // The connection is not reset between cases. Each leg can start afresh because the failure
    // before it left no exchange behind, which the last check of the loop confirms.
    for (const Case& c : cases) {
        platform.accept.push_back({c.status});
        const Outcome outcome = Leg(bindsNtlmOnly, InitialToken());
        EXPECT_EQ(outcome.httpStatus, c.httpStatus) << std::hex << c.status;
        EXPECT_EQ(outcome.wwwAuthenticate.empty(), c.httpStatus != 401) << std::hex << c.status;
        EXPECT_EQ(outcome.retryAfter > 0, c.httpStatus == 503) << std::hex << c.status;
        EXPECT_FALSE(connection.exchange) << "a failed exchange is forgotten";
    }
}

TEST_F(DemoNegotiateTest, TextThatIsNotBase64IsMalformed) {
    // '*' is outside the Base64 alphabet. The text is refused while it is decoded, so the platform
    // is not called at all.
    EXPECT_EQ(bindsNtlmOnly.Negotiate("not*base64", connection, config, {}).httpStatus, 400);
    EXPECT_TRUE(platform.acceptCalls.empty());
}

TEST_F(DemoNegotiateTest, ACompletedExchangeWithoutAUserNameIsForbiddenAndBindsNothing) {
    const Account nameless{MakeSid(4242), u"", u""};
    platform.accounts.push_back(nameless);
    // The instance that binds both mechanisms is used, so that the missing name is the one thing
    // that can keep this connection unbound.
    const Outcome outcome = Completed(bindsKerberosToo, u"NTLM", nameless);
    EXPECT_EQ(outcome.httpStatus, 403);
    EXPECT_FALSE(outcome.identity);
    EXPECT_TRUE(outcome.wwwAuthenticate.empty());
    EXPECT_FALSE(connection.bound);
    // A 403 leaves nothing behind: the next request without credentials is challenged like a first
    // one.
    EXPECT_EQ(bindsKerberosToo.WithoutCredentials(connection).httpStatus, 401);
}

TEST_F(DemoNegotiateTest, TheIdentityCarriesTheSidsInTheirOrderAndTheBindingKeepsThem) {
    // 0x10, deny-only, is a group that can only refuse: it is not told as a membership.
    const Account carol{
        MakeSid(1103), u"carol", u"ADTEST",
        std::vector<GroupOfAccount>{{MakeSid(1104), 7}, {MakeSid(1105), 0x10}, {MakeSid(513), 7}}};
    platform.accounts.push_back(carol);
    const Outcome outcome = Completed(bindsNtlmOnly, u"NTLM", carol);
    ASSERT_TRUE(outcome.identity);
    EXPECT_EQ(outcome.identity->userSid, "S-1-5-21-22-23-24-1103");
    EXPECT_THAT(outcome.identity->groups,
                ElementsAre("S-1-5-21-22-23-24-1104", "S-1-5-21-22-23-24-513"));
    // An NTLM exchange binds under these settings, so this request is answered from the
    // connection, with no token sent.
    const Outcome later = bindsNtlmOnly.WithoutCredentials(connection);
    ASSERT_TRUE(later.identity);
    EXPECT_EQ(later.identity->groups, outcome.identity->groups);
}

TEST_F(DemoNegotiateTest, BindingFollowsTheMechanismAndTheSettings) {
    struct Case {
        const InboundAuth* auth;
        std::u16string package;
        bool bound;
    };
    const Case cases[] = {
        {&bindsNtlmOnly, u"NTLM", true},
        {&bindsNtlmOnly, u"Kerberos", false},
        {&bindsKerberosToo, u"Kerberos", true},
    };
    for (const Case& c : cases) {
        // Without this, a binding made by one case would answer for the next, and the unbound
        // Kerberos case would see the NTLM one's.
        connection = {};
        ASSERT_EQ(Completed(*c.auth, c.package, platform.defaultAccount).httpStatus, 200);
        const Outcome later = c.auth->WithoutCredentials(connection);
        EXPECT_EQ(later.httpStatus, c.bound ? 200 : 401)
            << std::string(c.package.begin(), c.package.end());
        EXPECT_EQ(later.bound, c.bound);
        if (c.bound) {
            EXPECT_EQ(later.identity->user, "alice");
        }
    }
    // New credentials on a bound connection replace the binding, even when they fail.
    platform.accept.push_back({SEC_E_LOGON_DENIED});
    // The last case left the connection bound, so the check below shows that the failed leg
    // removed the binding, not that there was none.
    Leg(bindsKerberosToo, InitialToken());
    EXPECT_FALSE(connection.bound);
}

}  // namespace
}  // namespace negauth::testing
