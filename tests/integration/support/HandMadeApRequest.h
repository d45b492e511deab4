// A Kerberos initiator's first token made with the krb5 API itself, for what GSS-API's
// initiator cannot be told to do: leave out the authenticator's subkey (it always sends one), or
// present a ticket whose end has passed (it fetches a new one, or gives up). The AP-REQ carries
// GSS-API's 0x8003 checksum without channel bindings and goes in RFC 4121's framing; the client
// keeps its auth context to check the acceptor's AP-REP.
#pragma once

#include <krb5/krb5.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace negauth::integration {

class HandMadeApRequest {
public:
    // The ticket for `service` from the cache `ccache` (a krb5 cache name) as it is held there,
    // expired or not; fetched from the KDC when the cache has none.
    HandMadeApRequest(const std::string& ccache, const std::string& service);
    ~HandMadeApRequest();
    HandMadeApRequest(const HandMadeApRequest&) = delete;
    HandMadeApRequest& operator=(const HandMadeApRequest&) = delete;

    // Empty when the ticket could not be had; `Error()` says why.
    bool ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    krb5_timestamp TicketEnd() const { return creds_.times.endtime; }

    // A new authenticator (the time now, a sequence number) and the token framing it; with
    // `subkey`, a subkey of the session key's type in it, as GSS-API's initiator sends.
    std::vector<std::uint8_t> Token(bool mutual, bool subkey);

    // The acceptor's reply to the last token, framed (0x60, the OID, 02 00, the AP-REP), read
    // with the client's keys: the acceptor subkey's type (0 for none), or nothing when the reply
    // does not verify.
    std::optional<krb5_enctype> VerifyReply(const std::vector<std::uint8_t>& reply);

private:
    krb5_context context_ = nullptr;
    krb5_ccache cache_ = nullptr;
    krb5_creds creds_{};
    bool haveCreds_ = false;
    krb5_auth_context authContext_ = nullptr;
    std::string error_;
};

}  // namespace negauth::integration
