// The NT hash the initiator gives gss-ntlmssp in place of the password: MD4 as RFC 1320 defines
// it (from OpenSSL's legacy provider), over the password's UTF-16LE code units. That gss-ntlmssp
// computes the same key from the same password is shown by the exchanges of ChainedExchangeTest (an
// acceptor reading passwords) and by the realm's user file, written with this hash, against peers
// that give gss-ntlmssp the password.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/NtHash.h"
#include "tests/integration/support/SeamCalls.h"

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
    return Md4({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).value();
}

std::string NtHashOf(std::u16string_view password) {
    return std::string(NtHashHex(password).value().view());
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
    EXPECT_EQ(NtHashOf(u"password"), "8846F7EAEE8FB117AD06BDD830B7586C");
    EXPECT_EQ(NtHashOf(u""), "31D6CFE0D16AE931B73C59D7E0C089C0");
    EXPECT_EQ(NtHashOf(std::u16string_view(u"password\0tail", 13)), NtHashOf(u"password"));
    // A character beyond the BMP counts as its two surrogates, each in little-endian order.
    const std::uint8_t surrogates[] = {0x34, 0xD8, 0x1E, 0xDD};
    std::string expected = Hex(Md4(surrogates).value());
    for (char& c : expected) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(NtHashOf(u"\U0001D11E"), expected);
}

// Without OpenSSL's legacy provider there is no MD4, and so no NTLM key: a credential with a
// password is refused with a status and a message that say why, and gss-ntlmssp is not handed
// the password instead. Run in a process of its own, whose provider search finds nothing: the
// provider is loaded once per process.
[[noreturn]] void AcquireWithoutTheLegacyProvider() {
    setenv("OPENSSL_MODULES", "/nonexistent/negauth-no-providers", 1);
    const bool md4 = Md4(std::span<const std::uint8_t>()).has_value();
    const bool hash = NtHashHex(u"password").has_value();
    integration::IdentityRecord identity{u"alice", u"TEST", u"password"};
    const integration::Credential credential(SECPKG_CRED_OUTBOUND, &identity);
    NATIVE_STATUS_DETAIL detail{};
    GetLastStatusDetail(&detail);
    const std::u16string message(detail.Message);
    std::fprintf(stderr, "md4 %d hash %d status 0x%08X legacy named %d\n", md4, hash,
                 static_cast<unsigned>(credential.status()),
                 message.find(u"legacy provider") != std::u16string::npos);
    std::exit(0);
}

TEST(NtHashDeathTest, WithoutTheLegacyProviderAPasswordCredentialIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AcquireWithoutTheLegacyProvider(), ::testing::ExitedWithCode(0),
                "md4 0 hash 0 status 0x80090305 legacy named 1");
}

}  // namespace
}  // namespace negauth::platform::posix
