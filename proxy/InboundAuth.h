// What the host answers to one request's credentials: the reading of the Authorization header,
// a Negotiate leg on the connection's Acceptor, a Basic check, and the connection-bound identity
// that later requests of the same connection may be served as. No I/O: the server calls it, the
// unit tests drive it over the scripted double.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/AcceptorConfig.h>
#include <negauth/BasicCredentials.h>
#include <negauth/Result.h>

namespace negauth::proxy {

struct Identity {
    std::string scheme;  // "Negotiate" or "Basic"
    std::string user;
    std::string domain;
    Mechanism mechanism = Mechanism::None;
    std::string userSid;              // empty when the mechanism reports none
    std::vector<std::string> groups;  // group SIDs as text, in the order Result::groups gave them
    std::optional<std::chrono::system_clock::time_point> expiry;  // Result::expiry
};

// The Authorization header as the host reads it: a scheme and one token68.
struct Authorization {
    enum class Kind { None, Negotiate, Basic, Other, Malformed };
    Kind kind = Kind::None;
    std::string_view token;  // a view of the header's value
};
Authorization ReadAuthorization(std::optional<std::string_view> header);

struct Outcome {
    int httpStatus = 401;
    std::vector<std::string> wwwAuthenticate;  // one header each
    std::optional<Identity> identity;          // set exactly when the request is served
    bool mutual = false;                       // the final Negotiate token goes to the client
    bool bound = false;                        // served as the connection's bound identity
    std::string reason;                        // for the body of a refusal; never a secret
    int retryAfter = 0;                        // seconds, for a 503; 0 for none
    // A refusal the error log records; not the challenge to a request without credentials, nor
    // a leg of an exchange that continues.
    bool refused = false;
};

// What one connection keeps between its requests.
struct ConnectionAuth {
    // The Negotiate exchange under way (NTLM needs every leg on one object).
    std::optional<Acceptor> exchange;
    // The identity a completed exchange bound to this connection, when binding applies.
    std::optional<Identity> bound;
};

struct InboundSettings {
    std::string basicRealm = "negauth demo";
    bool basicAllowed = true;    // false on plain HTTP unless the operator allowed it
    bool boundKerberos = false;  // bind the connection after a Kerberos exchange
    bool boundNtlm = true;       // after an NTLM exchange
};

class InboundAuth {
public:
    explicit InboundAuth(InboundSettings settings);

    const InboundSettings& Settings() const noexcept { return settings; }

    // 401 with the challenges the host offers.
    Outcome Challenge(std::string reason) const;
    // A request without credentials: the connection's bound identity, else a challenge.
    Outcome WithoutCredentials(const ConnectionAuth& connection) const;
    // One Negotiate leg on the connection's exchange, begun with `config` and `channelBindings`
    // when none is under way.
    Outcome Negotiate(std::string_view token, ConnectionAuth& connection,
                      const std::shared_ptr<const AcceptorConfig>& config,
                      std::span<const std::uint8_t> channelBindings) const;
    // What a finished Basic check means for the request, by its category as a refusal (400 for
    // credentials that cannot be read, 503 when the logon service cannot be reached, 401 with
    // the challenges for credentials refused). Never binds the connection.
    Outcome BasicChecked(const Result& check) const;
    // 403 for Basic over a channel where it is not allowed.
    Outcome BasicRefusedHere() const;

private:
    // A refused exchange or logon, answered by what went wrong rather than by its status: the
    // peer's fault (400), a service of this host's that is down (503, try again), credentials
    // refused (401 with a fresh challenge), or this host's own fault (500).
    Outcome Refused(const Result& result, std::string reason) const;

    InboundSettings settings;
    std::vector<std::string> challenges;
};

}  // namespace negauth::proxy
