// Forwards an authenticated request to an upstream server that demands Negotiate, authenticating
// this host with negauth::Initiator: with the client's Basic credentials when it sent them
// (credential chaining), otherwise with the host's own default identity. With the upstream's
// service name the exchange is Kerberos and the upstream must prove who it is; without one it is
// NTLM, which proves nothing about the server.
#pragma once

#include <optional>
#include <string>

#include <negauth/BasicCredentials.h>

namespace httplib {
class Client;
}

namespace negauth {
class Initiator;
}

namespace negauth::demo {

struct UpstreamAnswer {
    int httpStatus = 502;
    std::string body;
    std::string detail;  // why the exchange failed, when it did; never a secret
};

class Upstream {
public:
    // `servicePrincipal` as "HTTP/host" or "HTTP@host", empty for none.
    Upstream(std::string host, int port, std::string servicePrincipal);

    UpstreamAnswer Get(const std::string& path, const std::optional<BasicCredentials>& chain) const;

private:
    static UpstreamAnswer Exchange(Initiator& initiator, httplib::Client& client,
                                   const std::string& path);

    std::string host;
    int port;
    std::string target;
};

}  // namespace negauth::demo
