// What an AcceptorConfig is made from: where the service's keys are, which mechanisms a client
// may use, and how channel bindings are held to. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include <negauth/AllowedMechanisms.h>

namespace negauth {

enum class ChannelBindingPolicy : std::int32_t {
    Off,            // none are passed to the security services
    WhenSupported,  // a client that bound none is accepted; one that bound others is refused
    Required,       // a client must bind exactly the acceptor's bindings
};

struct AcceptorOptions {
    // The keytab's path (POSIX); empty: the default keytab. No environment variable is read or
    // set; but Kerberos takes an acceptor's keytab from process-wide state, which the library
    // sets to this path for each acquisition and clears afterwards, so a keytab the host
    // registered itself (krb5_gss_register_acceptor_identity) is forgotten. Windows has no
    // keytab: a non-empty path fails creation there.
    std::string keytab;
    // The service's principal, e.g. "HTTP/www.example.com@EXAMPLE.COM"; empty: any key of the
    // keytab.
    std::string servicePrincipal;
    AllowedMechanisms mechanisms = AllowedMechanisms::Negotiate;
    ChannelBindingPolicy channelBindings = ChannelBindingPolicy::Off;
};

}  // namespace negauth
