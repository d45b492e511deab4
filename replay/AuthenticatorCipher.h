// Where a Kerberos client token keeps its authenticator's ciphertext: the bytes that name one
// authentication, whatever wraps them. MIT's replay cache keys on the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace negauth::replay {

// The cipher of the AP-REQ's authenticator (AP-REQ [APPLICATION 14] -> authenticator [4]
// EncryptedData -> cipher [2] OCTET STRING) inside `token`: SPNEGO's NegTokenInit or NegTokenResp
// carrying a Kerberos mechanism token, or the Kerberos GSS-API token itself (RFC 4121: 0x60, the
// mechanism's OID, TOK_ID 01 00, the AP-REQ). A view into `token`; nothing when the token is none
// of these or is malformed anywhere on the way.
std::optional<std::span<const std::uint8_t>> FindAuthenticatorCipher(
    std::span<const std::uint8_t> token);

}  // namespace negauth::replay
