// Authenticates one HTTP request from its Authorization header: Negotiate (RFC 4559) through a
// NegotiateAuthenticator kept per connection, Basic (RFC 7617) through a BasicAuthenticator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <negauth/BasicCredentials.h>
#include "host/ConnectionState.h"

namespace negauth::demo {

struct Identity {
    std::string scheme;
    std::string user;
    std::string domain;
};

struct Outcome {
    int httpStatus = 401;
    std::vector<std::string> wwwAuthenticate;  // one header each
    std::optional<Identity> identity;
    // An accepted Basic request's credentials, kept only to chain them to an upstream server.
    std::optional<BasicCredentials> basic;
    std::string reason;  // for the body of a refusal; never a secret
};

class InboundAuth {
public:
    explicit InboundAuth(std::string basicRealm);

    // `authorization` is the header's value, absent when the request has none.
    Outcome Authenticate(const std::optional<std::string>& authorization,
                         ConnectionState& connection) const;

private:
    Outcome Challenge(std::string reason) const;
    Outcome Negotiate(const std::string& token, ConnectionState& connection) const;
    Outcome Basic(const std::string& token) const;

    std::string basicChallenge;
};

}  // namespace negauth::demo
