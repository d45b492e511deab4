// The client side of a Negotiate (SPNEGO) exchange, for a host that authenticates itself to an
// upstream server. One object carries one exchange: the first ProcessToken call, without a
// server token, yields the first token to send; each token the server answers with goes to the
// next call. The identity is fixed at construction: an explicit domain, user name and password,
// or, without a user name, the calling thread's own identity at the first leg.
#pragma once

#include <cstdint>

#include <negauth/Export.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/PlatformTypes.h>
#include <negauth/Text.h>
#include <negauth/detail/ChainedAuthenticationState.h>

namespace negauth {

namespace detail {
struct InitiatorBinding;
}

class NEGAUTH_API ChainedNegotiateAuthenticator : public NegotiateAuthenticator {
public:
    // An explicit identity; each text may be absent. An absent or empty user name means the
    // calling thread's own identity, and the domain and password are then not used.
    ChainedNegotiateAuthenticator(const Text& p_strDomain, const Text& p_strUserName,
                                  const Text& p_strPassword);
    // The calling thread's own identity. The handle is only recorded: never used, never closed.
    explicit ChainedNegotiateAuthenticator(platform::HANDLE p_hImpersonationToken);
    // The same, for the service p_strTargetName: "HTTP/upstream.example.com" as Windows names a
    // service, or "HTTP@upstream.example.com" as GSS-API does (kept in the first form). With a
    // target Kerberos can be negotiated, mutual authentication is requested, and SEC_E_OK means
    // that the server's last token has proved the server's identity: an exchange that completes
    // without that proof (NTLM cannot give it) ends in SEC_E_MUTUAL_AUTH_FAILED. An absent or
    // empty target is the constructor without one.
    ChainedNegotiateAuthenticator(const Text& p_strDomain, const Text& p_strUserName,
                                  const Text& p_strPassword, const Text& p_strTargetName);
    ChainedNegotiateAuthenticator(platform::HANDLE p_hImpersonationToken,
                                  const Text& p_strTargetName);
    // Releases the credential and wipes the stored password, then the inherited part.
    ~ChainedNegotiateAuthenticator() override;

    // One step of the exchange. inputContext is the server's token as base64 text, absent or
    // empty for none. Returns SEC_I_CONTINUE_NEEDED or SEC_I_COMPLETE_AND_CONTINUE (send
    // infoToSendToClient and pass the answer on), SEC_E_OK (done; a non-empty reply is the last
    // token to send), NEGAUTH_E_NO_SERVER_TOKEN (no token once the exchange has begun), 0 with
    // the reply absent (a server token before any leg), or a failure status. Raises FormatError
    // for text that is not base64, and after setting the reply absent raises again whatever a
    // leg raised. LastStatusDetail() describes the most recent call.
    std::int32_t ProcessToken(const Text& inputContext, Text& infoToSendToClient);

    using NegotiateAuthenticator::Dispose;

protected:
    // One leg: a first leg without a token (acquires the credential), or a later leg with the
    // server token's bytes.
    std::int32_t InitiateSecurityToken(ByteArray context, Text& infoToSendToClient);

    // true releases the credential (wiping the password) and then the inherited part; false
    // releases nothing.
    void Dispose(bool disposing) override;

    ChainedAuthenticationState state;
    Text strDomain;
    Text strUserName;
    Text strPassword;
    platform::HANDLE hImpersonationToken;
    platform::CredHandle* phCreds;
    // The service to authenticate to, in the form the package takes ("HTTP/host"); absent for
    // none.
    Text strTargetName;

private:
    // A target already in the package's form, taken over without a copy.
    struct PackageTarget {
        Text name;
    };
    NEGAUTH_LOCAL ChainedNegotiateAuthenticator(PackageTarget&& target, const Text& p_strDomain,
                                                const Text& p_strUserName,
                                                const Text& p_strPassword);
    NEGAUTH_LOCAL ChainedNegotiateAuthenticator(PackageTarget&& target,
                                                platform::HANDLE p_hImpersonationToken);

    // ProcessToken's choice of leg; ProcessToken records its outcome.
    NEGAUTH_LOCAL std::int32_t Step(const Text& inputContext, Text& infoToSendToClient);

    // Wipes the stored password, releases the outbound credential and frees its block; a second
    // call does nothing more.
    NEGAUTH_LOCAL void ReleaseCredential() noexcept;

    friend struct detail::InitiatorBinding;
    // Null but for the exchanges of negauth::Initiator, which limit the packages Negotiate may
    // choose and bind the exchange to the host's channel.
    detail::InitiatorBinding* initiatorBinding = nullptr;
};

}  // namespace negauth

// Hosts get the wrapper from this header too.
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
