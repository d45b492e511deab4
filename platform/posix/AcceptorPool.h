// The acceptor half of a credential: GSS-API credentials for the keytab, one per acceptance in
// progress. MIT's Kerberos holds a credential's lock through ticket decryption, the replay-cache
// store and the reply, so accepts that share one gss_cred_id_t run one at a time; with a
// credential each, concurrent acceptances on distinct contexts proceed in parallel. The replay
// cache is the keytab's one file whichever credential stores into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/NativeTypes.h"
#include "platform/posix/Gss.h"
#include "platform/posix/MemoryKeytab.h"
#include "platform/posix/ReplayArrangement.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"

namespace negauth::platform::posix {

class AcceptorPool;

// Where an acceptor's keys come from and what SPNEGO may negotiate with them, beyond the name and
// the mechanisms acquired for.
struct AcceptorStore {
    // A keytab path, Kerberos' acceptor identity for this pool's acquisitions; empty: the
    // default keytab.
    std::string keytab;
    // The mechanisms SPNEGO may negotiate (gss_set_neg_mechs); none: every one acquired.
    GssOidSet negotiable;
    // The credential must hold a Kerberos key for the name: without one, acquiring fails with
    // SEC_E_NO_KERB_KEY rather than leaving an acceptor that serves NTLM alone.
    bool requireKerberos = false;
    // The library checks replays itself (NEGAUTH_ACCEPTOR_REPLAY_GUARDED): Kerberos gets no
    // replay cache and its keys from a copy of the keytab in memory.
    bool replayGuarded = false;
    // The service principal the credential is acquired for, as given; empty: any key.
    std::string principal;
    // NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION: credentials for both uses, from a store that
    // names the keytab as the service's keys and as its client keytab, and `ticketCache` (a
    // "MEMORY:" cache the credential owns) for the service's own tickets.
    bool constrainedDelegation = false;
    std::string ticketCache;
};

// A pooled credential lent to one acceptance; it goes back to the pool when the lease ends. The
// pool must outlive its leases (contexts hold the credential that owns the pool).
class AcceptorLease {
public:
    AcceptorLease() = default;
    AcceptorLease(AcceptorPool& pool, GssCredential credential, std::uint64_t generation)
        : pool_(&pool), credential_(std::move(credential)), generation_(generation) {}
    ~AcceptorLease() { Return(); }
    AcceptorLease(AcceptorLease&& other) noexcept
        : pool_(other.pool_),
          credential_(std::move(other.credential_)),
          generation_(other.generation_) {
        other.pool_ = nullptr;
    }
    AcceptorLease& operator=(AcceptorLease&& other) noexcept;
    AcceptorLease(const AcceptorLease&) = delete;
    AcceptorLease& operator=(const AcceptorLease&) = delete;

    bool empty() const { return credential_.empty(); }
    gss_cred_id_t get() const { return credential_.get(); }
    // Gives the credential back to the pool now.
    void Return();

private:
    AcceptorPool* pool_ = nullptr;
    GssCredential credential_;
    // The keytab copy's generation the credential holds; 0 without a copy.
    std::uint64_t generation_ = 0;
};

class AcceptorPool {
public:
    // Acquires the first credential for `name` (GSS_C_NO_NAME: any key of the keytab) and
    // `mechanisms`, so that a missing or unreadable keytab fails the acquisition of the handle
    // rather than the first accept. Takes both over; SEC_E_OK with `pool` set, or the failure.
    static SECURITY_STATUS Create(GssName name, GssOidSet mechanisms, AcceptorStore store,
                                  OM_uint32& lifetime, std::unique_ptr<AcceptorPool>& pool);

    AcceptorPool(const AcceptorPool&) = delete;
    AcceptorPool& operator=(const AcceptorPool&) = delete;

    // An idle credential, or a new one from the keytab when every one is lent out. SEC_E_OK
    // with `lease` filled, or the status of the failed acquisition.
    SECURITY_STATUS Lend(AcceptorLease& lease);

    // Credentials the pool keeps while idle. More exist only while more acceptances run at
    // once; those are released as they come back.
    static std::size_t IdleLimit();
    std::size_t IdleCount() const;

    // What the direct Kerberos path may take with this credential's keys; null when it takes
    // nothing (no Kerberos, or a keytab that is not a file).
    const krb5direct::DirectSettings* Direct() const { return direct_ ? &*direct_ : nullptr; }

private:
    friend class AcceptorLease;
    AcceptorPool(GssName name, GssOidSet mechanisms, AcceptorStore store)
        : name_(std::move(name)), mechanisms_(std::move(mechanisms)), store_(std::move(store)) {}

    struct Idle {
        GssCredential credential;
        std::uint64_t generation = 0;
    };

    // With a copy of the keytab, from that copy, which the credential then holds.
    SECURITY_STATUS AcquireOne(GssCredential& credential, OM_uint32* lifetime,
                               const KeytabCopy* copy);
    // The replay-guarded acquisition: see AcceptorStore::replayGuarded.
    OM_uint32 AcquireGuarded(GssCredential& credential, OM_uint32* lifetime, OM_uint32& minor,
                             const std::string& keytab);
    // SEC_E_OK when the keytab holds a Kerberos key for the name; SEC_E_NO_KERB_KEY, reported
    // with what Kerberos said, when it does not.
    SECURITY_STATUS CheckKerberosKey();
    OM_uint32 Acquire(gss_OID_set mechanisms, GssCredential& credential, OM_uint32* lifetime,
                      OM_uint32& minor);
    // The acquisition for constrained delegation: see AcceptorStore::constrainedDelegation.
    OM_uint32 AcquireForDelegation(GssCredential& credential, OM_uint32* lifetime, OM_uint32& minor,
                                   const std::string& keytab);
    void TakeBack(GssCredential credential, std::uint64_t generation);
    // Fills direct_ from the name, the mechanisms and the store.
    void SetUpDirect();

    const GssName name_;
    const GssOidSet mechanisms_;
    const AcceptorStore store_;
    // Counts this pool among the process's Kerberos acceptors of its replay guard.
    ReplayArrangement arrangement_;
    // Acquisitions read the shared name and mechanism set; they are rare (the pool only grows
    // with the number of acceptances at once), so they take turns.
    std::mutex acquireLock_;
    // Set for a replay-guarded pool whose keytab is a file.
    std::unique_ptr<MemoryKeytab> memoryKeytab_;
    mutable std::mutex idleLock_;
    std::vector<Idle> idle_;
    std::optional<krb5direct::DirectSettings> direct_;
};

}  // namespace negauth::platform::posix
