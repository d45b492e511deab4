// The NT hash the initiator gives gss-ntlmssp in place of the password: MD4 as RFC 1320 defines
// it, over the password's UTF-16LE code units. That gss-ntlmssp computes the same key from the
// same password is shown by the exchanges of ChainedExchangeTest (an acceptor reading
// passwords) and by the realm's user file, written with this hash, against peers that give
// gss-ntlmssp the password.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/NtHash.h"

namespace negauth::platform::posix {
namespace {

std::string Hex(const Md4Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

Md4Digest Md4Of(std::string_view text) {
    return Md4({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Md4, GivesTheDigestsOfRfc1320) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Md4Of(c.message)), c.digest) << '"' << c.message << '"';
    }
}

// The padding changes shape where the length no longer fits the last block (55, 56 and 64
// bytes): each length gives its own digest, and the same one every time.
TEST(Md4, PadsEveryLengthAroundABlockApart) {
    const std::string bytes(130, 'x');
    for (const std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        const std::string_view message(bytes.data(), length);
        EXPECT_EQ(Md4Of(message), Md4Of(std::string(message))) << length;
        EXPECT_NE(Md4Of(message), Md4Of(std::string_view(bytes.data(), length - 1))) << length;
    }
}

TEST(NtHash, IsMd4OfTheUtf16LittleEndianPasswordUpToItsFirstNul) {
    EXPECT_EQ(NtHashHex(u"password").view(), "8846F7EAEE8FB117AD06BDD830B7586C");
    EXPECT_EQ(NtHashHex(u"").view(), "31D6CFE0D16AE931B73C59D7E0C089C0");
    EXPECT_EQ(NtHashHex(std::u16string_view(u"password\0tail", 13)).view(),
              NtHashHex(u"password").view());
    // A character beyond the BMP counts as its two surrogates, each in little-endian order.
    const std::uint8_t surrogates[] = {0x34, 0xD8, 0x1E, 0xDD};
    std::string expected = Hex(Md4(surrogates));
    for (char& c : expected) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(NtHashHex(u"\U0001D11E").view(), expected);
}

}  // namespace
}  // namespace negauth::platform::posix
