// Authorization and WWW-Authenticate values as RFC 9110 reads them: the scheme in any case, one
// token68 after blanks, and what is not that refused rather than guessed at.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include <negauth/AuthHeader.h>

namespace negauth {
namespace {

TEST(AuthHeaderTest, SplitsASchemeAndItsToken) {
    struct Case {
        std::string_view value;
        std::optional<std::string_view> scheme;  // absent: refused
        std::string_view token;
    };
    const Case cases[] = {
        {"Negotiate YIIC+/9w==", "Negotiate", "YIIC+/9w=="},
        {"negotiate YIIC", "negotiate", "YIIC"},
        {"NEGOTIATE\tYIIC", "NEGOTIATE", "YIIC"},
        {"  Negotiate   YIIC  ", "Negotiate", "YIIC"},
        {"Negotiate", "Negotiate", ""},
        {"Negotiate   ", "Negotiate", ""},
        {"Negotiate YIIC, Basic realm=\"x\"", "Negotiate", "YIIC"},
        {"Negotiate, Basic realm=\"x\"", "Negotiate", ""},
        {"Bearer a-b.c_d~e", "Bearer", "a-b.c_d~e"},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"Negotiate YII C", std::nullopt, ""},
        {"Negotiate YI=I", std::nullopt, ""},
        {"Negotiate:YIIC", std::nullopt, ""},
        {"Basic realm=\"x\"", std::nullopt, ""},
        {"Nego\xC3\xA9tiate YIIC", std::nullopt, ""},
        {std::string_view("Negotiate YI\0IC", 15), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<AuthHeaderValue> parsed = ParseAuthHeader(c.value);
        ASSERT_EQ(parsed.has_value(), c.scheme.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->scheme, *c.scheme);
            EXPECT_EQ(parsed->token68, c.token);
        }
    }
}

TEST(AuthHeaderTest, TokenOfComparesTheSchemeWithoutRegardToCase) {
    EXPECT_EQ(TokenOf("negotiate YIIC", "Negotiate"), std::optional<std::string_view>("YIIC"));
    EXPECT_EQ(TokenOf("NeGoTiAtE YIIC", "Negotiate"), std::optional<std::string_view>("YIIC"));
    EXPECT_EQ(TokenOf("Negotiate", "Negotiate"), std::optional<std::string_view>(""));
    EXPECT_EQ(TokenOf("Basic dXNlcjpw", "Negotiate"), std::nullopt);
    EXPECT_EQ(TokenOf("NegotiateX YIIC", "Negotiate"), std::nullopt);
    EXPECT_EQ(TokenOf("Negotiate YII C", "Negotiate"), std::nullopt);
}

}  // namespace
}  // namespace negauth
