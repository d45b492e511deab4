// An acceptor's configuration and the credential it owns: made once per service, shared by every
// Acceptor (one per client exchange) through shared ownership, released with the last of them.
// A host may hold several, one per service or keytab. Independent of the process-wide credential
// that NegotiateAuthenticator::InitializeAuthenticator acquires.
#pragma once

#include <memory>

#include <negauth/AcceptorOptions.h>
#include <negauth/Export.h>
#include <negauth/Result.h>

namespace negauth {

class NEGAUTH_API AcceptorConfig {
public:
    struct Created {
        // Null when the credential could not be acquired; `result` says why.
        std::shared_ptr<const AcceptorConfig> config;
        Result result;
    };

    // Acquires the credential now, so that a configuration that cannot serve fails here rather
    // than at the first client: a keytab without a key for the service, when Kerberos is allowed,
    // gives Status::NoKerberosKey with the keytab's answer in the detail, never an acceptor that
    // quietly serves NTLM alone. Invalid UTF-8 in the options gives Status::InvalidText.
    static Created Create(const AcceptorOptions& options);

    ~AcceptorConfig();
    AcceptorConfig(const AcceptorConfig&) = delete;
    AcceptorConfig& operator=(const AcceptorConfig&) = delete;

    const AcceptorOptions& Options() const noexcept;

private:
    friend class Acceptor;
    struct NEGAUTH_LOCAL Impl;
    NEGAUTH_LOCAL explicit AcceptorConfig(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace negauth
