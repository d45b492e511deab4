#include "auth/replay/ReplayTag.h"

#include <openssl/evp.h>

#include <new>

#include "auth/replay/AuthenticatorCipher.h"

namespace negauth::replay {

std::optional<ReplayTag> TagOfToken(std::span<const std::uint8_t> token) {
    const auto cipher = FindAuthenticatorCipher(token);
    if (!cipher) {
        return std::nullopt;
    }
    ReplayTag tag{};
    unsigned int length = 0;
    // EVP_Digest fails only when OpenSSL cannot allocate its context.
    if (EVP_Digest(cipher->data(), cipher->size(), tag.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != tag.size()) {
        throw std::bad_alloc();
    }
    return tag;
}

std::string HexOf(const ReplayTag& tag) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(tag.size() * 2);
    for (const std::uint8_t octet : tag) {
        hex += kDigits[octet >> 4];
        hex += kDigits[octet & 0x0F];
    }
    return hex;
}

}  // namespace negauth::replay
