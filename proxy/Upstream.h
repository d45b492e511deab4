// Forwards an authenticated request to the upstream: as it is (the identity headers tell the
// upstream who signed in), or, with `negotiate`, to an upstream that demands Negotiate,
// authenticating this host with negauth::Initiator: with the client's Basic credentials when it
// sent them (credential chaining), otherwise with the host's own default identity. With the
// upstream's service name the exchange is Kerberos and the upstream must prove who it is with
// its final token; without one it is NTLM, which proves nothing about the server.
//
// Blocking, with a deadline on the connection and on every read and write: it runs on the
// worker pool, never on an I/O thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include <negauth/Acceptor.h>
#include <negauth/BasicCredentials.h>
#include <negauth/StatusDetail.h>
#include "proxy/BodyPipe.h"
#include "proxy/UpstreamDelegation.h"

namespace negauth::proxy {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ForwardRequest {
    std::string method = "GET";
    std::string target = "/";  // path and query
    HeaderList headers;        // end-to-end headers only; no Host, no Authorization
    std::string body;
    // A body too large to hold, relayed as it arrives instead of `body`: sent once, on a
    // connection of its own, and never again.
    std::shared_ptr<BodyPipe> stream;
    // With `negotiate`: whether to sign in as the user, through the user's completed Kerberos
    // exchange (null when there is none), rather than as this host.
    UpstreamDelegation delegation = UpstreamDelegation::Off;
    std::shared_ptr<const Acceptor> delegatedFrom;
};

struct UpstreamAnswer {
    int httpStatus = 502;
    HeaderList headers;  // the upstream's end-to-end headers
    std::string body;
    std::string detail;  // why the exchange failed, when it did; never a secret
    // The initiator's failure, when it was one (a KDC out of reach is not the upstream's fault).
    StatusCategory category = StatusCategory::None;
    bool abandoned = false;  // `proceed` said no: nothing was sent
    // Delegation was required and the user delegated nothing: nothing was sent.
    bool noDelegation = false;
};

struct UpstreamSettings {
    std::string host;
    std::string port;
    std::string servicePrincipal;  // "HTTP@host" or "HTTP/host"; empty for none (NTLM)
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds readTimeout{30'000};
    std::size_t maxBody = 8 * 1024 * 1024;
    bool negotiate = false;  // sign in to the upstream with Negotiate
    // Idle keep-alive connections kept for the next forwards; 0: a new one for each. Never with
    // `negotiate`: NTLM authenticates the connection, which must then serve no other client.
    std::size_t poolSize = 32;
    // HTTPS to the upstream: its certificate verified against `caFile` (empty: the system's
    // store) for `tlsName` (empty: `host`), which SNI names too.
    bool tls = false;
    std::string caFile;
    std::string tlsName;
};

class IdleConnections;

class Upstream {
public:
    // Raises std::runtime_error when the CA file cannot be read.
    explicit Upstream(UpstreamSettings settings);

    // `chain`: the client's Basic credentials, or null for the host's own identity; both unused
    // without `negotiate`.
    // `proceed`, when given, is asked once the initiator's first step (the part that may wait on
    // the KDC) is done; when it says no, nothing is sent upstream.
    UpstreamAnswer Forward(const ForwardRequest& request, const BasicCredentials* chain,
                           const std::function<bool()>& proceed = {}) const;

private:
    UpstreamAnswer ForwardPlain(const ForwardRequest& request) const;
    UpstreamAnswer ForwardStreamed(const ForwardRequest& request) const;

    UpstreamSettings settings;
    std::shared_ptr<IdleConnections> idle;
    std::shared_ptr<boost::asio::ssl::context> tls;  // none for plain HTTP
};

}  // namespace negauth::proxy
