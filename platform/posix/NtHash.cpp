#include "platform/posix/NtHash.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

#include "common/SecureZero.h"

namespace negauth::platform::posix {
namespace {

// OpenSSL's legacy provider in a library context of the backend's own, so that neither the
// host's default context nor its configuration is touched, with MD4 fetched from it once.
// Released at exit, before OpenSSL's own cleanup, which was registered earlier.
class LegacyMd4 {
public:
    LegacyMd4() {
        context_ = OSSL_LIB_CTX_new();
        if (context_ == nullptr) {
            return;
        }
        provider_ = OSSL_PROVIDER_load(context_, "legacy");
        if (provider_ != nullptr) {
            md4_ = EVP_MD_fetch(context_, "MD4", nullptr);
        }
    }
    ~LegacyMd4() {
        EVP_MD_free(md4_);
        if (provider_ != nullptr) {
            OSSL_PROVIDER_unload(provider_);
        }
        OSSL_LIB_CTX_free(context_);
    }
    LegacyMd4(const LegacyMd4&) = delete;
    LegacyMd4& operator=(const LegacyMd4&) = delete;

    // Null when the provider or its MD4 could not be had.
    const EVP_MD* Md4() const { return md4_; }

private:
    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* provider_ = nullptr;
    EVP_MD* md4_ = nullptr;
};

const EVP_MD* LegacyMd4Digest() {
    static const LegacyMd4 legacy;  // initialised once, whichever thread comes first
    return legacy.Md4();
}

// MD4 of `message` into `digest`; false, and `digest` wiped, when MD4 is not available.
bool Md4Into(std::span<const std::uint8_t> message, Md4Digest& digest) {
    const EVP_MD* md4 = LegacyMd4Digest();
    unsigned int size = 0;
    // EVP_Digest's context is released through the provider, which clears its working state.
    if (md4 == nullptr ||
        EVP_Digest(message.data(), message.size(), digest.data(), &size, md4, nullptr) != 1 ||
        size != digest.size()) {
        SecureZero(digest.data(), digest.size());
        return false;
    }
    return true;
}

}  // namespace

std::optional<Md4Digest> Md4(std::span<const std::uint8_t> message) {
    std::optional<Md4Digest> digest(std::in_place);
    if (!Md4Into(message, *digest)) {
        return std::nullopt;
    }
    return digest;
}

std::optional<Secret> NtHashHex(std::u16string_view password) {
    password = password.substr(0, password.find(u'\0'));
    std::vector<std::uint8_t> units(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        units[2 * i] = static_cast<std::uint8_t>(password[i] & 0xFF);
        units[2 * i + 1] = static_cast<std::uint8_t>(password[i] >> 8);
    }
    Md4Digest digest;
    const bool hashed = Md4Into(units, digest);
    SecureZero(units.data(), units.size());
    if (!hashed) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::optional<Secret> hex(std::in_place);
    try {
        hex->Reserve(2 * digest.size());
    } catch (...) {
        SecureZero(digest.data(), digest.size());
        throw;
    }
    for (const std::uint8_t byte : digest) {
        hex->Append(kDigits[byte >> 4]);
        hex->Append(kDigits[byte & 0x0F]);
    }
    SecureZero(digest.data(), digest.size());
    return hex;
}

}  // namespace negauth::platform::posix
