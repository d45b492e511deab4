// What a negauth::Initiator's exchange is for and may use. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <negauth/AllowedMechanisms.h>

namespace negauth {

struct InitiatorOptions {
    // The service to authenticate to: "HTTP@upstream.example.com" as GSS-API names a service,
    // or "HTTP/upstream.example.com" as Windows does. With a target Kerberos can run and Ok
    // means that the server's last token proved the server's identity (an exchange that cannot
    // prove it, NTLM's, ends in MutualAuthFailed). Without one only NTLM can run, and nothing
    // proves who the server is.
    std::string target;
    // KerberosOnly never falls back to NTLM: without a target, or for a user Kerberos does not
    // know, the exchange is refused.
    AllowedMechanisms mechanisms = AllowedMechanisms::Negotiate;
    // The application data of the channel bindings of the connection to the server (RFC 5929's
    // "tls-server-end-point:" and the certificate's hash); empty for none. An acceptor with
    // other bindings refuses the exchange.
    std::vector<std::uint8_t> channelBindings;
};

}  // namespace negauth
