#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>

namespace negauth {

ChainedNegotiateAuthenticatorWrapper::ChainedNegotiateAuthenticatorWrapper(
    const Text& p_strDomain, const Text& p_strUserName, const Text& p_strPassword)
    : ChainedNegotiateAuthenticator(p_strDomain, p_strUserName, p_strPassword) {}

ChainedNegotiateAuthenticatorWrapper::ChainedNegotiateAuthenticatorWrapper(
    std::intptr_t p_hImpersonationToken)
    : ChainedNegotiateAuthenticator(reinterpret_cast<platform::HANDLE>(p_hImpersonationToken)) {}

ChainedNegotiateAuthenticatorWrapper::ChainedNegotiateAuthenticatorWrapper(
    const Text& p_strDomain, const Text& p_strUserName, const Text& p_strPassword,
    const Text& p_strTargetName)
    : ChainedNegotiateAuthenticator(p_strDomain, p_strUserName, p_strPassword, p_strTargetName) {}

ChainedNegotiateAuthenticatorWrapper::ChainedNegotiateAuthenticatorWrapper(
    std::intptr_t p_hImpersonationToken, const Text& p_strTargetName)
    : ChainedNegotiateAuthenticator(reinterpret_cast<platform::HANDLE>(p_hImpersonationToken),
                                    p_strTargetName) {}

}  // namespace negauth
