// A credential of the "Negotiate" package: an acceptor half from the keytab, an initiator half
// from the ticket cache, gss-ntlmssp's defaults or a password, or both.
#pragma once

#include <krb5/krb5.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NativeTypes.h"
#include "platform/posix/AcceptorPool.h"
#include "platform/posix/Gss.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/NativeStatus.h"
#include "platform/posix/PackageList.h"
#include "platform/posix/Secret.h"

namespace negauth::platform::posix {

// A ticket cache in memory of its own, for the ticket a password credential's Kerberos part
// gets; destroyed with it, so that no ticket stays behind in the process.
class MemoryTicketCache {
public:
    MemoryTicketCache() = default;
    ~MemoryTicketCache();
    MemoryTicketCache(const MemoryTicketCache&) = delete;
    MemoryTicketCache& operator=(const MemoryTicketCache&) = delete;

    // False when no cache could be made.
    bool Create();
    bool empty() const { return cache_ == nullptr; }
    // "MEMORY:...", as a credential store names it.
    const std::string& Name() const { return name_; }

private:
    krb5_context context_ = nullptr;
    krb5_ccache cache_ = nullptr;
    std::string name_;
};

struct Credential {
    ULONG use = 0;  // SECPKG_CRED_INBOUND, _OUTBOUND or _BOTH
    // What the extended identity record's package list allows; both without one.
    AllowedPackages packages;
    // The ticket that a password got from the KDC; declared before the initiator half so that
    // the GSS-API credential reading it goes first.
    MemoryTicketCache passwordTicket;
    // With constrained delegation, the service's own tickets, which the acceptor half's
    // credentials get and read; declared before the acceptor half so that it goes after it.
    MemoryTicketCache serviceTickets;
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
    // Why the initiator half holds no Kerberos element, when it holds none. SPNEGO acquires
    // whatever mechanisms it can and drops the failures of the others; an exchange that only
    // Kerberos can serve reports this instead of SPNEGO's "no mechanisms to negotiate".
    // For a password, the KDC's answer to the one request made (see passwordIdentity); for the
    // default credentials, learnt by the first such exchange from the ticket cache alone (see
    // KerberosFailure).
    std::optional<NativeStatus> kerberosFailure;
    // What the default credentials' question needs until it has been asked: the initiator's
    // name, if any.
    struct KerberosQuestion {
        GssName name;
    };
    std::optional<KerberosQuestion> kerberosQuestion;
    // An explicit identity's name and password. Its initiator half is acquired by the first
    // exchange, which knows whether Kerberos may serve it: without a target only NTLM can, and
    // the KDC is not asked at all; with one, the KDC is asked once, and its answer is both the
    // ticket and, on a refusal, kerberosFailure. Kept (the password wiped on release) for an
    // exchange with a target that follows ones without.
    // NTLM gets the password's NT hash, computed here, in place of the password: gss-ntlmssp
    // keeps memory of every hash it derives itself (see NtHash.h).
    struct PasswordIdentity {
        GssName name;
        Secret password;
        Secret ntHash;
    };
    std::optional<PasswordIdentity> passwordIdentity;
    bool kerberosAsked = false;
};

inline std::shared_ptr<Credential> FindCredential(const CredHandle* handle) {
    return FindByHandle<Credential>(handle, HandleKind::Credential);
}

// The initiator half, acquired on first use: the default credentials of a credential acquired
// for both directions without an identity, or an explicit identity's, with Kerberos when
// `kerberos` (the exchange has a target). SEC_E_OK when `credential.initiator` is ready; call
// under initiatorLock.
SECURITY_STATUS EnsureInitiator(Credential& credential, bool kerberos);

// Why the initiator half holds no Kerberos element (see Credential::kerberosFailure); nothing
// when it holds one. Call under initiatorLock.
const std::optional<NativeStatus>& KerberosFailure(Credential& credential);

// An outbound credential over what a client delegated to an accepted context: its tickets
// copied into a ticket cache in memory of the credential's own (the password ticket's), so that
// SPNEGO can initiate with them. Null when they cannot be copied.
std::shared_ptr<Credential> AdoptDelegated(GssCredential delegated);

// Expiry as Windows reports it: 100 ns units since 1601, "never" for an indefinite lifetime.
TimeStamp ExpiryAfter(OM_uint32 seconds);

}  // namespace negauth::platform::posix
