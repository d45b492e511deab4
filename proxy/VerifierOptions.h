// A [[location]] in verifier mode: how a front server (nginx auth_request, Traefik forwardAuth,
// Caddy forward_auth, Envoy ext_authz) asks it about a request, and who may ask.
#pragma once

#include <string>
#include <vector>

namespace negauth::proxy {

struct VerifierOptions {
    // The header in which the front server names the request it asks about (its path and
    // query, as nginx's $request_uri or Traefik's X-Forwarded-Uri). Empty: the verifier's own
    // path below the location's prefix names it, as Envoy's path prefix does.
    std::string originalUriHeader;
    // The addresses a question is taken from, canonical (as inet_ntop writes them): the front
    // servers alone, since whoever else asked could name a laxer path than the one they want.
    std::vector<std::string> frontServers = {"127.0.0.1", "::1"};
    // The header in which the front server names its client's address (X-Real-IP, or
    // X-Forwarded-For, whose last address the front server added), so that the Basic guessing
    // limit counts each client, not the front server. Empty: the front server's address.
    std::string clientAddressHeader;
};

}  // namespace negauth::proxy
