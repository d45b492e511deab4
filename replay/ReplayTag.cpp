#include "replay/ReplayTag.h"

#include <openssl/evp.h>

#include <new>

#include "replay/AuthenticatorCipher.h"

namespace negauth::replay {
namespace {

// SHA-256 fetched once: handed EVP_sha256(), every digest would look the algorithm up in the
// provider again, a fifth of the tag's cost. Never freed, so that an exchange still running
// while the process exits does not digest with a freed algorithm. EVP_sha256() when the fetch
// failed: each digest then fetches it, or fails, itself.
const EVP_MD* Sha256Digest() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

// A digest context for each thread that makes tags, kept from one tag to the next: made and
// freed for every tag, the context and OpenSSL's state behind it cost more than the hash.
class ThreadDigest {
public:
    ThreadDigest() = default;
    ~ThreadDigest() { EVP_MD_CTX_free(context_); }
    ThreadDigest(const ThreadDigest&) = delete;
    ThreadDigest& operator=(const ThreadDigest&) = delete;

    // Null when OpenSSL cannot allocate it; asked again next time.
    EVP_MD_CTX* Get() {
        if (context_ == nullptr) {
            context_ = EVP_MD_CTX_new();
        }
        return context_;
    }

private:
    EVP_MD_CTX* context_ = nullptr;
};

}  // namespace

std::optional<ReplayTag> TagOfToken(std::span<const std::uint8_t> token) {
    const auto cipher = FindAuthenticatorCipher(token);
    if (!cipher) {
        return std::nullopt;
    }
    thread_local ThreadDigest digest;
    EVP_MD_CTX* const context = digest.Get();
    ReplayTag tag{};
    unsigned int length = 0;
    // SHA-256 fails only when OpenSSL cannot allocate its state.
    if (context == nullptr || EVP_DigestInit_ex2(context, Sha256Digest(), nullptr) != 1 ||
        EVP_DigestUpdate(context, cipher->data(), cipher->size()) != 1 ||
        EVP_DigestFinal_ex(context, tag.data(), &length) != 1 || length != tag.size()) {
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
