// What the replay stores keep of a Kerberos authentication: the SHA-256 of its authenticator's
// ciphertext. Nothing else of the token is stored anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace negauth::replay {

using ReplayTag = std::array<std::uint8_t, 32>;

// The tag of a client token that carries a Kerberos AP-REQ (see FindAuthenticatorCipher); nothing
// for any other token. Throws std::bad_alloc when the hash cannot be computed for want of memory.
std::optional<ReplayTag> TagOfToken(std::span<const std::uint8_t> token);

// Lower-case hexadecimal, as the tag appears in a shared store's keys.
std::string HexOf(const ReplayTag& tag);

}  // namespace negauth::replay
