// Whose credential the host signs in to a Negotiate upstream with, for a user who signed in with
// Kerberos: its own (or a Basic user's chained password), or what the user delegated to it (a
// forwarded ticket-granting ticket, or with constrained delegation the proxy credential over the
// user's ticket), so that the upstream sees the user and not this host.
#pragma once

namespace negauth::proxy {

enum class UpstreamDelegation {
    Off,       // the host's own credential (Basic users: their password, chained)
    Required,  // the user's delegated credential; a user who delegated none is refused (403)
    Fallback,  // the user's delegated credential, else the host's own
};

}  // namespace negauth::proxy
