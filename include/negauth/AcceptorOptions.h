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
    // The keytab's path (POSIX); empty: the default keytab. Never read from or written to the
    // process environment. Windows has no keytab: a non-empty path fails creation there.
    std::string keytab;
    // The service's principal, e.g. "HTTP/www.example.com@EXAMPLE.COM"; empty: any key of the
    // keytab.
    std::string servicePrincipal;
    AllowedMechanisms mechanisms = AllowedMechanisms::Negotiate;
    ChannelBindingPolicy channelBindings = ChannelBindingPolicy::Off;
};

}  // namespace negauth
