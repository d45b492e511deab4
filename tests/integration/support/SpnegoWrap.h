// SPNEGO's NegTokenInit around a raw Kerberos token, as a client that offers these mechanisms
// would send it: the same AP-REQ in another wrapping.
#pragma once

#include <cstdint>
#include <vector>

namespace negauth::integration {

// `mechanismCount` mechanisms are listed, Kerberos first, then NTLM (1 or 2).
std::vector<std::uint8_t> WrapInNegTokenInit(const std::vector<std::uint8_t>& kerberosToken,
                                             int mechanismCount = 1);

}  // namespace negauth::integration
