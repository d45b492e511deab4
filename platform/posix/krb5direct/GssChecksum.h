// The authenticator checksum GSS-API's Kerberos initiator sends (RFC 4121 4.1.1, type 0x8003):
// the length of the channel bindings' hash (16), that MD5 hash, and the context flags.
#pragma once

#include <krb5/krb5.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/posix/krb5direct/Der.h"

namespace negauth::platform::posix::krb5direct {

struct GssChecksum {
    std::array<std::uint8_t, 16> bindings{};
    std::uint32_t flags = 0;
};

// The fixed 24 bytes, and nothing after them: a delegated credential or extensions that follow
// are GSS-API's to read. Nothing for another checksum type, a missing checksum, or one of
// another length.
std::optional<GssChecksum> ReadGssChecksum(ByteView contents);
std::optional<GssChecksum> ReadGssChecksum(const krb5_checksum* checksum);

}  // namespace negauth::platform::posix::krb5direct
