/*
 * Turns a session record into text that a cookie can carry, and turns such text back into a
 * record. Issue works out the times and hands the record to Seal, which lays out version, key id
 * length, key id, nonce, sealed bytes and tag in that order and spells them as base64url. Open
 * walks the same layout from the front, picks the key by its id and reads the record once the tag
 * has held. Both sides get the associated data from one function, since a single differing byte
 * there makes the tag fail.
 */
#include "proxy/SessionCookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace negauth::proxy {
namespace {

// The first byte of each cookie. Open reports any other value as Malformed, so raising it retires
// the cookies already issued.
constexpr std::uint8_t kVersion = 1;
// The IV length EVP's GCM assumes by default, so neither Seal nor Open sets one; another size
// would need an extra control call in both.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// A cookie issued this far ahead of the clock is not one this host made.
constexpr std::chrono::minutes kSkew{5};
// `sizeof` counts the terminating zero, so the label is 22 bytes long and its zero parts it from
// the header that follows.
constexpr std::string_view kLabel{"negauth-proxy session", sizeof "negauth-proxy session"};

using Bytes = std::vector<std::uint8_t>;

// Plain record bytes: wiped before their memory is released.
struct Wiped {
    // Sized once and not grown afterwards: a reallocation would release the old buffer without
    // wiping it.
    Bytes bytes;
    ~Wiped() {
        if (!bytes.empty()) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
        }
    }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A character's index is its six-bit value. ValueOf spells out the inverse by hand, so the two
// must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// base64url without padding (RFC 4648, 5): every character a cookie value may hold.
std::string Encode(const Bytes& bytes) {
    std::string text;
    // Four characters for three bytes, rounded up: 1 byte gives 2, 2 give 3, 3 give 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            text += kAlphabet[(group >> shift) & 0x3F];
        }
    }
    // One byte left gives two characters, two give three, with the unused low bits zero. The
    // single byte 0xFF splits into 63 and 48, written "_w"; Decode refuses "_x", whose value 49
    // leaves a bit set.
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        const std::uint32_t group = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        if (left == 2) {
            text += kAlphabet[(group >> 6) & 0x3F];
        }
    }
    return text;
}

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

// Only the one spelling Encode gives: no padding, no other character, no bits left over set, so
// that no two texts are one cookie.
std::optional<Bytes> Decode(std::string_view text) {
    // A lone last character carries six bits, too few for a byte, so no encoding has this length.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = ValueOf(c);
        if (value < 0) {
            return std::nullopt;
        }
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> held));
        }
        // Drops the bits already written out. Fewer than eight remain, so the next shift by six
        // cannot overflow.
        bits &= (1u << held) - 1;
    }
    if (bits != 0) {
        return std::nullopt;
    }
    return bytes;
}

// What the seal covers beside the sealed bytes: the header (version and key id), the cookie's
// name and its listener.
Bytes Associated(std::span<const std::uint8_t> header, std::string_view name, CookieScope scope) {
    // Unambiguous when joined: the header carries its own id length, and the zero, eight listener
    // bytes and TLS byte after the name have a fixed size.
    Bytes data(kLabel.size() + header.size() + name.size() + 1 + 8 + 1);
    auto at = std::copy(kLabel.begin(), kLabel.end(), data.begin());
    at = std::copy(header.begin(), header.end(), at);
    at = std::copy(name.begin(), name.end(), at);
    *at++ = 0;
    const auto listener = static_cast<std::uint64_t>(scope.listener);
    for (int shift = 56; shift >= 0; shift -= 8) {
        *at++ = static_cast<std::uint8_t>(listener >> shift);
    }
    *at = scope.tls ? 1 : 0;
    return data;
}

// EVP takes lengths as int, so sizes are checked before they are narrowed.
bool Fits(std::size_t size) {
    return size <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

}  // namespace

// `keys` must not be null: Seal and Open dereference it without a check.
SessionCookie::SessionCookie(std::shared_ptr<const CookieKeys> keys, std::string name,
                             std::chrono::seconds lifetime)
    : keys(std::move(keys)), name(std::move(name)), lifetime(lifetime) {}

std::optional<std::string> SessionCookie::Seal(const SessionRecord& record,
                                               CookieScope scope) const {
    std::optional<Bytes> encoded = EncodeRecord(record);
    if (!encoded) {
        return std::nullopt;
    }
    const Wiped plain{std::move(*encoded)};
    const std::string_view id = keys->SealingId();
    Bytes cookie;
    cookie.push_back(kVersion);
    cookie.push_back(static_cast<std::uint8_t>(id.size()));
    cookie.insert(cookie.end(), id.begin(), id.end());
    const std::size_t headerSize = cookie.size();
    const Bytes associated = Associated(std::span(cookie.data(), headerSize), name, scope);
    // The pointers below are taken after this resize, which may move the buffer. GCM's output is
    // as long as its input, so all the space needed is known here.
    cookie.resize(headerSize + kNonceSize + plain.bytes.size() + kTagSize);
    std::uint8_t* nonce = cookie.data() + headerSize;
    std::uint8_t* sealed = nonce + kNonceSize;
    std::uint8_t* tag = sealed + plain.bytes.size();
    // A nonce used twice under one key breaks GCM, so without random bytes there is no cookie.
    if (!Fits(plain.bytes.size()) || RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        return std::nullopt;
    }
    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order is fixed: key and nonce, then associated data (a null output marks it), then the
    // plain bytes. The tag can be read only after the final call.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, keys->SealingKey().data(),
                           nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, associated.data(),
                          static_cast<int>(associated.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), sealed, &length, plain.bytes.data(),
                          static_cast<int>(plain.bytes.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), sealed + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) !=
            1) {
        return std::nullopt;
    }
    return Encode(cookie);
}

std::optional<std::string> SessionCookie::Issue(const Identity& identity, Clock::time_point now,
                                                CookieScope scope) const {
    // Whole seconds, as the record stores them. Signing in at 100.7 with a ticket ending at 160.9
    // gives issued 100, expires 160 and a Max-Age of 60.
    SessionRecord record{identity, std::chrono::floor<std::chrono::seconds>(now), {}};
    record.expires = record.issued + lifetime;
    if (identity.expiry && *identity.expiry < record.expires) {
        record.expires = std::chrono::floor<std::chrono::seconds>(*identity.expiry);
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(record.expires - record.issued).count();
    // Also catches a ticket that has already ended, where the difference is negative.
    if (seconds < 1) {
        return std::nullopt;
    }
    const std::optional<std::string> value = Seal(record, scope);
    // Counts name, equals sign and value but not the attributes. Open holds the value alone to the
    // same limit, so whatever passes here passes there.
    if (!value || name.size() + 1 + value->size() > kMaxSize) {
        return std::nullopt;
    }
    // Secure on plain HTTP too, which carries cookies only from this machine: browsers and curl
    // keep a Secure cookie of http://localhost, and where a TLS front on this machine passes
    // requests on as plain HTTP, the browser's own connection is HTTPS.
    return name + "=" + *value + "; Max-Age=" + std::to_string(seconds) +
           "; Path=/; HttpOnly; SameSite=Lax; Secure";
}

SessionCookie::Opened SessionCookie::Open(std::string_view value, Clock::time_point now,
                                          CookieScope scope) const {
    // Starts as Malformed, which is what the early returns below report.
    Opened opened;
    if (value.size() > kMaxSize) {
        return opened;
    }
    const std::optional<Bytes> cookie = Decode(value);
    if (!cookie || cookie->size() < 2 || (*cookie)[0] != kVersion) {
        return opened;
    }
    const std::size_t idSize = (*cookie)[1];
    const std::size_t headerSize = 2 + idSize;
    // Keeps the subtraction for `sealedSize` from wrapping and leaves at least one sealed byte.
    // With a four-byte id the header is 6, so the least is 6 + 12 + 16 + 1 = 35.
    if (idSize == 0 || idSize > CookieKeys::kMaxIdSize ||
        cookie->size() < headerSize + kNonceSize + kTagSize + 1) {
        return opened;
    }
    const std::string_view id(reinterpret_cast<const char*>(cookie->data()) + 2, idSize);
    // The id is not yet verified and merely selects a key. It is part of the associated data, so a
    // changed id that names another key still fails the tag.
    const auto key = keys->Find(id);
    if (!key) {
        opened.use = CookieUse::UnknownKey;
        return opened;
    }
    const std::uint8_t* nonce = cookie->data() + headerSize;
    const std::uint8_t* sealed = nonce + kNonceSize;
    const std::size_t sealedSize = cookie->size() - headerSize - kNonceSize - kTagSize;
    const std::uint8_t* tag = sealed + sealedSize;
    const Bytes associated = Associated(std::span(cookie->data(), headerSize), name, scope);
    // Decryption writes here before the tag is checked, so nothing may read it until `unsealed` is
    // true.
    Wiped plain{Bytes(sealedSize)};
    const CipherContext context(EVP_CIPHER_CTX_new());
    // The tag is checked once every byte went through; EVP's GCM takes it as writable memory
    // and only reads it.
    std::array<std::uint8_t, kTagSize> expected;
    std::copy(tag, tag + kTagSize, expected.begin());
    int length = 0;
    const bool unsealed =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, associated.data(),
                          static_cast<int>(associated.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), plain.bytes.data(), &length, sealed,
                          static_cast<int>(sealedSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            expected.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.bytes.data() + length, &length) == 1;
    // A cookie presented under another name, listener or TLS setting ends here too, as its
    // associated data differs.
    if (!unsealed) {
        opened.use = CookieUse::Altered;
        return opened;
    }
    std::optional<SessionRecord> record = DecodeRecord(plain.bytes);
    if (!record) {
        return opened;
    }
    // With the clock at 12:00, a record issued at 12:05 still passes; one issued a second later
    // does not.
    const bool early = record->issued > now + kSkew;
    // The current lifetime is applied again, so shortening it also ends cookies sealed under a
    // longer one. Each end is exclusive: at the very second of `expires` the cookie no longer
    // serves.
    const bool ended = now >= record->expires || now >= record->issued + lifetime ||
                       (record->identity.expiry && now >= *record->identity.expiry);
    if (early || ended) {
        opened.use = CookieUse::Expired;
        return opened;
    }
    opened.use = CookieUse::Accepted;
    opened.record = std::move(record);
    return opened;
}

}  // namespace negauth::proxy
