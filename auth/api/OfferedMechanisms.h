// Which mechanisms a client's token offers, read from its first bytes before the security services
// see it: a raw NTLM message, a raw Kerberos token (RFC 2743 framing), or SPNEGO's NegTokenInit
// with its list of mechanisms (RFC 4178). Any other token (SPNEGO's later legs, bytes that do not
// parse) offers nothing the reader can tell, and is left to the services.
#pragma once

#include <cstdint>
#include <span>

namespace negauth {

struct MechanismOffer {
    bool readable = false;  // the token is one of the three forms above
    bool kerberos = false;
    bool ntlm = false;
    bool other = false;  // a mechanism besides Kerberos and NTLM (NegoEx, ...)
};

// Never reads past `token`.
MechanismOffer OfferOf(std::span<const std::uint8_t> token) noexcept;

}  // namespace negauth
