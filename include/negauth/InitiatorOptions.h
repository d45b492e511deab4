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
    // Asks Kerberos to delegate the client's credential to the server (a forwarded
    // ticket-granting ticket; GSS_C_DELEG_FLAG, ISC_REQ_DELEGATE), so that the server can reach
    // further services as the client. Only to a server trusted with it.
    bool delegate = false;
    // Delegates only to a server the KDC marks ok-as-delegate (GSS_C_DELEG_POLICY_FLAG): the
    // realm's administrator, not this host, decides who is trusted with the client's ticket.
    // `delegate` wins when both are set. On Windows both ask ISC_REQ_DELEGATE, which Windows'
    // Kerberos honours only for such a server in any case.
    bool delegateWhenTrusted = false;
    // Where the client's own tickets come from in place of the calling thread's defaults: a
    // ticket cache ("FILE:/run/app/krb5cc") or a client keytab, from which Kerberos gets them
    // itself. POSIX only: Windows answers UnsupportedFunction. Not with an explicit identity.
    std::string ticketCache;
    std::string clientKeytab;
};

}  // namespace negauth
