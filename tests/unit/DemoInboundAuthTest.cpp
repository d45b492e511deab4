// The demo host's reading of Authorization headers, over the scripted double: which requests
// are malformed (400), refused (401 with both challenges) or accepted, what reaches the classes,
// and that a Negotiate exchange stays on its connection's object.
#include <negauth/Base64.h>
#include <negauth/Status.h>
#include "host/InboundAuth.h"
#include "host/Utf.h"
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

using demo::ConnectionState;
using demo::InboundAuth;
using demo::Outcome;
using ::testing::ElementsAre;

std::string Ascii(const std::u16string& text) {
    return {text.begin(), text.end()};
}

std::string BasicHeader(std::string_view credentials) {
    const std::vector<std::uint8_t> bytes(credentials.begin(), credentials.end());
    return "Basic " + Ascii(EncodeBase64(bytes));
}

std::string NegotiateHeader(const Bytes& token) {
    return "Negotiate " + Ascii(EncodeBase64(token));
}

// A first SPNEGO token: an InitialContextToken starts with [APPLICATION 0].
Bytes InitialToken() {
    Bytes token = TokenOf(30);
    token[0] = 0x60;
    return token;
}

class DemoInboundAuthTest : public DoubleTest {
protected:
    Outcome Authenticate(std::optional<std::string> header) {
        return auth.Authenticate(header, connection);
    }

    const InboundAuth auth{"demo realm"};
    ConnectionState connection;
    const std::vector<std::string> challenges = {"Negotiate",
                                                 "Basic realm=\"demo realm\", charset=\"UTF-8\""};
};

TEST_F(DemoInboundAuthTest, RefusesOrRejectsWhatIsNotUsableCredentials) {
    struct Case {
        std::optional<std::string> header;
        int status;
    };
    const Case cases[] = {
        {std::nullopt, 401},            // no credentials: both challenges
        {"Bearer abc", 401},            // a scheme the host does not offer
        {"Negotiate", 400},             // no token
        {"Basic   ", 400},              //
        {"Negotiate not*base64", 400},  //
        {"Basic not*base64", 400},      //
        {"Basic " + Ascii(EncodeBase64(std::vector<std::uint8_t>{0xC3, 0x28})), 400},  // not UTF-8
        {BasicHeader("no colon"), 400},                                                //
    };
    for (const Case& c : cases) {
        const Outcome outcome = Authenticate(c.header);
        EXPECT_EQ(outcome.httpStatus, c.status) << c.header.value_or("(none)");
        EXPECT_EQ(outcome.wwwAuthenticate,
                  c.status == 401 ? challenges : std::vector<std::string>{})
            << c.header.value_or("(none)");
        EXPECT_FALSE(outcome.identity);
    }
    EXPECT_TRUE(platform.logonCalls.empty());
    EXPECT_TRUE(platform.acceptCalls.empty());
}

TEST_F(DemoInboundAuthTest, BasicCredentialsReachTheLogonSplitAtTheFirstColon) {
    struct Case {
        std::string credentials;
        std::u16string domain, user, password;
    };
    const Case cases[] = {
        {"alice:pa:ss", u"", u"alice", u"pa:ss"},
        {"TEST\\alice:secret", u"TEST", u"alice", u"secret"},
        {"\xF0\x9D\x84\x9E:p\xC3\xA9", u"", u"\U0001D11E", u"p\u00e9"},  // outside the BMP
    };
    for (const Case& c : cases) {
        platform.logonCalls.clear();
        const Outcome outcome = Authenticate(BasicHeader(c.credentials));
        ASSERT_EQ(platform.logonCalls.size(), 1u);
        EXPECT_EQ(platform.logonCalls[0].domain, c.domain);
        EXPECT_EQ(platform.logonCalls[0].user, c.user);
        EXPECT_EQ(platform.logonCalls[0].password, c.password);
        EXPECT_EQ(outcome.httpStatus, 200);
        ASSERT_TRUE(outcome.identity);
        EXPECT_EQ(outcome.identity->scheme, "Basic");
        EXPECT_EQ(outcome.identity->user, demo::Utf16ToUtf8(c.user));
        ASSERT_TRUE(outcome.basic) << "kept for chaining to an upstream";
        EXPECT_EQ(outcome.basic->Password(), demo::Utf16ToUtf8(c.password));
        EXPECT_EQ(outcome.basic->Domain(), demo::Utf16ToUtf8(c.domain));
    }
}

TEST_F(DemoInboundAuthTest, ARefusedLogonIsChallengedAgain) {
    platform.logon.push_back({0, ERROR_LOGON_FAILURE});
    const Outcome outcome = Authenticate(BasicHeader("alice:wrong"));
    EXPECT_EQ(outcome.httpStatus, 401);
    EXPECT_EQ(outcome.wwwAuthenticate, challenges);
    EXPECT_FALSE(outcome.identity);
    EXPECT_FALSE(outcome.basic);
}

TEST_F(DemoInboundAuthTest, ANegotiateExchangeKeepsItsObjectAcrossLegsOfOneConnection) {
    GiveProcessCredential();
    platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(5, 40)}, {SEC_E_OK, TokenOf(6, 80)}};

    const Outcome first = Authenticate(NegotiateHeader(InitialToken()));
    EXPECT_EQ(first.httpStatus, 401);
    EXPECT_THAT(first.wwwAuthenticate, ElementsAre(NegotiateHeader(TokenOf(5, 40))));
    ASSERT_TRUE(connection.exchange);

    const Outcome second = Authenticate("negotiate " + Ascii(EncodeBase64(TokenOf(9, 0xA1))));
    EXPECT_EQ(second.httpStatus, 200);
    EXPECT_THAT(second.wwwAuthenticate, ElementsAre(NegotiateHeader(TokenOf(6, 80))));
    ASSERT_TRUE(second.identity);
    EXPECT_EQ(second.identity->scheme, "Negotiate");
    EXPECT_EQ(second.identity->user, "alice");
    EXPECT_EQ(second.identity->domain, "TEST");
    EXPECT_TRUE(platform.acceptCalls[1].existingContextGiven) << "the same object, continued";
    EXPECT_FALSE(connection.exchange) << "a completed exchange is disposed of";
}

TEST_F(DemoInboundAuthTest, AFirstTokenOnABusyConnectionStartsOver) {
    GiveProcessCredential();
    platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(5)}, {SEC_I_CONTINUE_NEEDED, TokenOf(5)}};
    Authenticate(NegotiateHeader(InitialToken()));
    Authenticate(NegotiateHeader(InitialToken()));
    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    EXPECT_FALSE(platform.acceptCalls[1].existingContextGiven);
    connection.exchange.reset();
}

TEST_F(DemoInboundAuthTest, AFailedExchangeIsChallengedAgainAndForgotten) {
    GiveProcessCredential();
    platform.accept.push_back({SEC_E_LOGON_DENIED});
    const Outcome outcome = Authenticate(NegotiateHeader(InitialToken()));
    EXPECT_EQ(outcome.httpStatus, 401);
    EXPECT_EQ(outcome.wwwAuthenticate, challenges);
    EXPECT_NE(outcome.reason.find("0x8009030C"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(connection.exchange);
}

}  // namespace
}  // namespace negauth::testing
