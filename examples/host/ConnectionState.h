// What the host keeps for one client connection.
#pragma once

#include <memory>

#include <negauth/NegotiateAuthenticator.h>

namespace negauth::demo {

struct ConnectionState {
    // The Negotiate exchange under way on this connection (NTLM needs every leg on one object).
    std::unique_ptr<NegotiateAuthenticator> exchange;
};

}  // namespace negauth::demo
