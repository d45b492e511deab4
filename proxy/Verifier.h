// The question a front server asks a verifier location: whether it may come from that peer, and
// which path it is about. The answer itself (200 with the identity headers, 401 with the
// challenge) is the request handler's, made as for any path, with nothing sent upstream.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proxy/RequestPath.h"
#include "proxy/VerifierOptions.h"

namespace negauth::proxy {

// The path the front server asks about, or why the question is refused.
struct VerifiedPath {
    std::optional<RequestPath> path;  // normalised, as a request for it would be matched
    int status = 0;                   // when refused: 403 (not a front server) or 400
    std::string reason;
};

class Verifier {
public:
    // `prefix`: the verifier location's own path.
    Verifier(VerifierOptions options, std::string prefix);

    const VerifierOptions& Options() const noexcept { return options; }

    // `peer` is the connection's address; `request` the verifier's own normalised target;
    // `named` every value of the original-URI header the request carries.
    VerifiedPath PathOf(std::string_view peer, const RequestPath& request,
                        std::span<const std::string_view> named) const;

    // The address the front server's client is counted by: the last address in the last
    // `named` value of the client-address header, else (none configured, or not an address)
    // the front server's own.
    std::string ClientAddress(std::string_view peer, std::span<const std::string_view> named) const;

private:
    VerifierOptions options;
    std::string prefix;
};

// An IPv4 or IPv6 address as inet_ntop writes it, an IPv4-mapped IPv6 one as its IPv4 form;
// none for text that is not an address.
std::optional<std::string> CanonicalAddress(std::string_view text);

}  // namespace negauth::proxy
