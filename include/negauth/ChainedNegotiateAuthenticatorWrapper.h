// The outbound Negotiate initiator for hosts that carry handles as pointer-sized integers.
#pragma once

#include <cstdint>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/Export.h>
#include <negauth/Text.h>

namespace negauth {

class NEGAUTH_API ChainedNegotiateAuthenticatorWrapper : public ChainedNegotiateAuthenticator {
public:
    // Passes the identity on unchanged.
    ChainedNegotiateAuthenticatorWrapper(const Text& p_strDomain, const Text& p_strUserName,
                                         const Text& p_strPassword);
    // The calling thread's own identity; the integer is passed on as the handle of that value.
    explicit ChainedNegotiateAuthenticatorWrapper(std::intptr_t p_hImpersonationToken);
    // The same for the service p_strTargetName (see ChainedNegotiateAuthenticator).
    ChainedNegotiateAuthenticatorWrapper(const Text& p_strDomain, const Text& p_strUserName,
                                         const Text& p_strPassword, const Text& p_strTargetName);
    ChainedNegotiateAuthenticatorWrapper(std::intptr_t p_hImpersonationToken,
                                         const Text& p_strTargetName);
};

}  // namespace negauth
