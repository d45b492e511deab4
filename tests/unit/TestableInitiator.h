// The outbound initiators with their protected state readable, and their protected leg and
// release step callable, by a test.
#pragma once

#include <negauth/ChainedNegotiateAuthenticator.h>

namespace negauth::testing {

template <typename Initiator>
class Testable : public Initiator {
public:
    using Initiator::Dispose;
    using Initiator::InitiateSecurityToken;
    using Initiator::Initiator;

    ChainedAuthenticationState State() const { return this->state; }
    const Text& Domain() const { return this->strDomain; }
    const Text& UserName() const { return this->strUserName; }
    const Text& Password() const { return this->strPassword; }
    platform::HANDLE ImpersonationToken() const { return this->hImpersonationToken; }
    platform::CredHandle* Credential() const { return this->phCreds; }
    platform::CtxtHandle* Context() const { return this->pContextHandle; }
    const std::uint8_t* Buffer() const { return this->pDataBuffer; }
    std::int32_t BufferSize() const { return this->nBufferSize; }
};

using TestableInitiator = Testable<ChainedNegotiateAuthenticator>;
using TestableWrapper = Testable<ChainedNegotiateAuthenticatorWrapper>;

}  // namespace negauth::testing
