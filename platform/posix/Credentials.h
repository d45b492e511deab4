// A credential of the "Negotiate" package: an acceptor half from the keytab, an initiator half
// from the ticket cache, gss-ntlmssp's defaults or a password, or both.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/NativeTypes.h"
#include "platform/posix/AcceptorPool.h"
#include "platform/posix/Gss.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/NativeStatus.h"
#include "platform/posix/Secret.h"

namespace negauth::platform::posix {

struct Credential {
    ULONG use = 0;  // SECPKG_CRED_INBOUND, _OUTBOUND or _BOTH
    // The keytab's credentials, lent to one acceptance at a time; null without an acceptor half.
    // Set at acquisition and never replaced.
    std::unique_ptr<AcceptorPool> acceptor;
    // The initiator half and the mechanisms SPNEGO may offer with it are shared by the contexts
    // that initiate with this credential, so both change only under this lock.
    std::mutex initiatorLock;
    GssCredential initiator;
    // A credential for both directions acquired without an identity gets its initiator half
    // when it first initiates, so that an acceptor needs nothing but the keytab.
    bool initiatorPending = false;
    // An identity with a password: the initiator half, which serves exchanges with a target, is
    // acquired with the password when the first of them begins; until then the identity waits
    // here, wiped with the credential. Exchanges without a target are NTLM's and run on
    // `ntlmInitiator`, acquired at once from the password's NT hash (see NtHash.h), which asks
    // no KDC and leaves gss-ntlmssp no key to derive.
    struct PasswordIdentity {
        GssName name;
        Secret password;
    };
    std::optional<PasswordIdentity> pendingIdentity;
    GssCredential ntlmInitiator;
    // Why the initiator half holds no Kerberos element, when it holds none. SPNEGO acquires
    // whatever mechanisms it can and drops the failures of the others; an exchange that only
    // Kerberos can serve reports this instead of SPNEGO's "no mechanisms to negotiate".
    // Learnt by acquiring for Kerberos alone, which asks the KDC again; so it is asked only by
    // the first such exchange (see KerberosFailure), and a wrong password is not counted against
    // the account a second time by exchanges that NTLM serves.
    std::optional<NativeStatus> kerberosFailure;
    // What that acquisition needs until it has been made: the initiator's name (none for the
    // default credentials) and its password, wiped once asked or with the credential.
    struct KerberosQuestion {
        GssName name;
        std::optional<Secret> password;
    };
    std::optional<KerberosQuestion> kerberosQuestion;
};

inline std::shared_ptr<Credential> FindCredential(const CredHandle* handle) {
    return FindByHandle<Credential>(handle, HandleKind::Credential);
}

// The initiator half when it waits for its first exchange with a target (an identity's password)
// or for its first exchange (a credential for both directions acquired without an identity),
// acquired once. SEC_E_OK when `credential.initiator` is ready; call under initiatorLock.
SECURITY_STATUS EnsureInitiator(Credential& credential);

// Why the initiator half holds no Kerberos element (see Credential::kerberosFailure); nothing
// when it holds one. Call under initiatorLock.
const std::optional<NativeStatus>& KerberosFailure(Credential& credential);

// Whether gss-ntlmssp is installed, as GSS-API finds its mechanisms now.
bool NtlmInstalled();

// Expiry as Windows reports it: 100 ns units since 1601, "never" for an indefinite lifetime.
TimeStamp ExpiryAfter(OM_uint32 seconds);

}  // namespace negauth::platform::posix
