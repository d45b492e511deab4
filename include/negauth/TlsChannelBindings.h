// The channel bindings of a TLS connection in the form RFC 5929 calls tls-server-end-point: what
// a server passes to Acceptor for the connection its certificate serves. Built with OpenSSL's
// libcrypto, in the POSIX build only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <negauth/Export.h>

namespace negauth {

// "tls-server-end-point:" followed by the hash of the DER certificate, made with the digest of
// the certificate's signature algorithm (SHA-256 where that is MD5 or SHA-1). None when the
// bytes are not one DER certificate, or when its signature has no digest of its own (Ed25519,
// Ed448), for which RFC 5929 defines no binding.
NEGAUTH_API std::optional<std::vector<std::uint8_t>> TlsServerEndPoint(
    std::span<const std::uint8_t> derCertificate);

}  // namespace negauth
