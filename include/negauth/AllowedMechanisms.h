// Which mechanisms an exchange under the Negotiate scheme may use, acceptor or initiator.
#pragma once

#include <cstdint>

namespace negauth {

enum class AllowedMechanisms : std::int32_t {
    Negotiate,     // Kerberos or NTLM, as SPNEGO settles it
    KerberosOnly,  // an NTLM exchange is never completed
    NtlmOnly,
};

}  // namespace negauth
