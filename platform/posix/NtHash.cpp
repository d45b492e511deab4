#include "platform/posix/NtHash.h"

#include <cstddef>
#include <vector>

#include "common/SecureZero.h"

namespace negauth::platform::posix {
namespace {

constexpr std::size_t kBlockSize = 64;

std::uint32_t RotateLeft(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}
std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}

// The three rounds over one 64-byte block, each step as RFC 1320 lists it.
void Compress(std::uint32_t state[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<std::uint32_t>(block[4 * i]) |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    // After each step the words move one place to the right: (a, b, c, d) = (d, new, b, c).
    const auto step = [&](std::uint32_t mixed, std::uint32_t word, std::uint32_t constant,
                          int shift) {
        const std::uint32_t next = RotateLeft(a + mixed + word + constant, shift);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    static constexpr int kShifts1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        step(F(b, c, d), x[i], 0, kShifts1[i % 4]);
    }
    static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int kShifts2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        step(G(b, c, d), x[kOrder2[i]], 0x5A827999, kShifts2[i % 4]);
    }
    static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int kShifts3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        step(H(b, c, d), x[kOrder3[i]], 0x6ED9EBA1, kShifts3[i % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    SecureZero(x, sizeof(x));
}

}  // namespace

Md4Digest Md4(std::span<const std::uint8_t> message) {
    std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    std::size_t offset = 0;
    for (; message.size() - offset >= kBlockSize; offset += kBlockSize) {
        Compress(state, message.data() + offset);
    }
    // The tail, a one bit, zeros up to 56 bytes of the last block, and the length in bits.
    std::uint8_t tail[2 * kBlockSize] = {};
    const std::size_t rest = message.size() - offset;
    for (std::size_t i = 0; i < rest; ++i) {
        tail[i] = message[offset + i];
    }
    tail[rest] = 0x80;
    const std::size_t tailSize = rest < kBlockSize - 8 ? kBlockSize : 2 * kBlockSize;
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        tail[tailSize - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t block = 0; block < tailSize; block += kBlockSize) {
        Compress(state, tail + block);
    }
    Md4Digest digest;
    for (int i = 0; i < 16; ++i) {
        digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    }
    SecureZero(tail, sizeof(tail));
    SecureZero(state, sizeof(state));
    return digest;
}

Secret NtHashHex(std::u16string_view password) {
    password = password.substr(0, password.find(u'\0'));
    std::vector<std::uint8_t> units(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        units[2 * i] = static_cast<std::uint8_t>(password[i] & 0xFF);
        units[2 * i + 1] = static_cast<std::uint8_t>(password[i] >> 8);
    }
    Md4Digest digest = Md4(units);
    SecureZero(units.data(), units.size());
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Secret hex;
    hex.Reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        hex.Append(kDigits[byte >> 4]);
        hex.Append(kDigits[byte & 0x0F]);
    }
    SecureZero(digest.data(), digest.size());
    return hex;
}

}  // namespace negauth::platform::posix
