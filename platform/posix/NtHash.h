// NTLM's key for a password (the "NT hash": MD4 over the password's UTF-16LE code units),
// computed here rather than by gss-ntlmssp. gss-ntlmssp 1.2 derives it with OpenSSL 3's MD4
// from the legacy provider, which it loads into a new library context on every derivation and
// never fully releases (src/crypto.c, MD4_HASH: the digest EVP_MD_fetch returns is never freed,
// so the provider and the child context it holds outlive OSSL_LIB_CTX_free): about 7.7 KB of
// resident memory per derivation, for the life of the process. Given the key instead of the
// password, it derives nothing. The backend takes MD4 from the same provider, loaded once for
// the process into a library context of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/posix/Secret.h"

namespace negauth::platform::posix {

using Md4Digest = std::array<std::uint8_t, 16>;

// MD4 of `message`; nothing when OpenSSL's legacy provider, which holds MD4, cannot be loaded
// (or OpenSSL runs out of memory). The provider is loaded by the first call and kept until the
// process exits; a load that failed is not tried again.
std::optional<Md4Digest> Md4(std::span<const std::uint8_t> message);

// The NT hash of `password` as 32 upper-case hexadecimal digits, the form gss-ntlmssp's
// credential store takes ("ntlmssp_nthash"); nothing when MD4 is not available. The password
// counts up to its first NUL, as gss-ntlmssp reads a password it is given. The password's
// UTF-16LE copy and the digest are wiped before it returns.
std::optional<Secret> NtHashHex(std::u16string_view password);

}  // namespace negauth::platform::posix
