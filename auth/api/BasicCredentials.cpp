#include <negauth/BasicCredentials.h>

#include <cstdint>
#include <string>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/Utf8.h>
#include "auth/classes/Base64Utf8.h"
#include "common/SecureZero.h"
#include "common/Utf8Codec.h"

namespace negauth {

struct BasicCredentials::Texts {
    Texts(std::string_view d, std::string_view u, std::string_view p)
        : domain(d), user(u), password(p) {}
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;
    ~Texts() {
        Wipe(password);
        Wipe(user);
        Wipe(domain);
    }

    std::string domain;
    std::string user;
    std::string password;
};

namespace {

const std::string& Empty() {
    static const std::string empty;
    return empty;
}

// A buffer of secret bytes, wiped when it goes, whichever way.
template <typename Buffer>
struct WipedOnExit {
    Buffer& buffer;
    ~WipedOnExit() { SecureZero(buffer.data(), buffer.size() * sizeof(buffer[0])); }
};

}  // namespace

BasicCredentials::BasicCredentials(std::string_view domain, std::string_view user,
                                   std::string_view password)
    : texts(std::make_unique<Texts>(domain, user, password)) {}

BasicCredentials::BasicCredentials(std::unique_ptr<Texts> t) noexcept : texts(std::move(t)) {}

BasicCredentials::BasicCredentials(BasicCredentials&& other) noexcept = default;
BasicCredentials& BasicCredentials::operator=(BasicCredentials&& other) noexcept = default;
BasicCredentials::~BasicCredentials() = default;

const std::string& BasicCredentials::Domain() const noexcept {
    return texts ? texts->domain : Empty();
}

const std::string& BasicCredentials::User() const noexcept {
    return texts ? texts->user : Empty();
}

const std::string& BasicCredentials::Password() const noexcept {
    return texts ? texts->password : Empty();
}

BasicCredentials BasicCredentials::FromHeader(std::string_view credentials) {
    // The header's text is the host's; what is decoded from it is ours to wipe. Bytes beyond
    // ASCII are outside the alphabet, which the decoder refuses.
    std::vector<std::uint8_t> bytes = DecodeBase64(credentials);
    const WipedOnExit<std::vector<std::uint8_t>> bytesWiped{bytes};
    const std::string_view decoded(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    // ':' and '\' are ASCII, never part of a longer sequence, so checking the whole checks each
    // part.
    if (const UtfFault fault = CheckUtf8(decoded)) {
        throw EncodingError("Basic credentials are not UTF-8: " + std::string(fault.fault) +
                            " at byte " + std::to_string(fault.offset));
    }
    const std::size_t colon = decoded.find(':');
    if (colon == std::string_view::npos) {
        throw FormatError("Basic credentials hold no ':' between user name and password");
    }
    std::string_view user = decoded.substr(0, colon);
    std::string_view domain;
    if (const std::size_t slash = user.find('\\'); slash != std::string_view::npos) {
        domain = user.substr(0, slash);
        user.remove_prefix(slash + 1);
    }
    return BasicCredentials(std::make_unique<Texts>(domain, user, decoded.substr(colon + 1)));
}

}  // namespace negauth
