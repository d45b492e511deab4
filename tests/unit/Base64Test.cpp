#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/Utf8.h>
#include "auth/classes/Base64Utf8.h"

namespace negauth {
namespace {

std::vector<std::uint8_t> BytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// Decoded from UTF-16 and from UTF-8 text, which must agree.
std::vector<std::uint8_t> Decoded(std::u16string_view text) {
    std::vector<std::uint8_t> bytes = DecodeBase64(text);
    EXPECT_EQ(DecodeBase64(std::string_view(Utf16ToUtf8(text))), bytes);
    return bytes;
}

struct Vector {
    std::string_view plain;
    std::u16string_view encoded;
};

// RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", u""},
    {"f", u"Zg=="},
    {"fo", u"Zm8="},
    {"foo", u"Zm9v"},
    {"foob", u"Zm9vYg=="},
    {"fooba", u"Zm9vYmE="},
    {"foobar", u"Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(EncodeBase64(BytesOf(v.plain)), v.encoded) << v.plain;
        EXPECT_EQ(Decoded(v.encoded), BytesOf(v.plain)) << v.plain;
    }
}

TEST(Base64, UsesTheStandardAlphabetForHighBits) {
    const std::vector<std::uint8_t> bytes = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(EncodeBase64(bytes), u"+/+/");
    EXPECT_EQ(Decoded(u"+/+/"), bytes);
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::mt19937 random(42);
    for (std::size_t length = 0; length < 300; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        const std::u16string text = EncodeBase64(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(Decoded(text), bytes) << "length " << length;
    }
}

TEST(Base64, SkipsBlankTabCarriageReturnAndLineFeedAnywhere) {
    EXPECT_EQ(Decoded(u" Zm9v\r\nYmFy\t"), BytesOf("foobar"));
    EXPECT_EQ(Decoded(u"Z m 9 v Y g = ="), BytesOf("foob"));
    EXPECT_EQ(Decoded(u"Zm9vYg=\n="), BytesOf("foob"));
    EXPECT_TRUE(Decoded(u" \t\r\n ").empty());
}

TEST(Base64, IgnoresLeftoverBitsOfTheLastCharacterAsCommonConvertersDo) {
    EXPECT_EQ(Decoded(u"QR=="), BytesOf("A"));
    EXPECT_EQ(Decoded(u"QUJ="), BytesOf("AB"));
}

TEST(Base64, RefusesTextThatIsNotWellFormed) {
    using namespace std::literals;
    const std::u16string_view malformed[] = {
        u"Zm9"sv,         // not a whole group
        u"Zm9vY"sv,       // a lone character after whole groups
        u"Zg="sv,         // padding short of the group
        u"Zg==="sv,       // too much padding
        u"Z==="sv,        // padding after one character
        u"===="sv,        // padding alone
        u"Zg==Zg=="sv,    // padding in the middle
        u"Zm=v"sv,        // a character after padding
        u"Zm9v!A=="sv,    // outside the alphabet
        u"Zm9v-_=="sv,    // the URL-safe alphabet is not the standard one
        u"Zm9v\vYmFy"sv,  // vertical tab is not skipped
        u"Zm9\u00e9"sv,   // not ASCII
        u"Zm9\0v"sv,      // NUL is not white space
    };
    for (const auto text : malformed) {
        EXPECT_THROW(DecodeBase64(text), FormatError) << std::string(text.begin(), text.end());
        EXPECT_THROW(DecodeBase64(std::string_view(Utf16ToUtf8(text))), FormatError)
            << std::string(text.begin(), text.end());
    }
}

}  // namespace
}  // namespace negauth
