#include "platform/posix/AcceptorPool.h"

#include <gssapi/gssapi_krb5.h>

#include <algorithm>
#include <thread>

#include "platform/posix/StatusMapping.h"

namespace negauth::platform::posix {

AcceptorLease& AcceptorLease::operator=(AcceptorLease&& other) noexcept {
    if (this != &other) {
        Return();
        pool_ = other.pool_;
        credential_ = std::move(other.credential_);
        other.pool_ = nullptr;
    }
    return *this;
}

void AcceptorLease::Return() {
    if (pool_ != nullptr && !credential_.empty()) {
        pool_->TakeBack(std::move(credential_));
    }
    pool_ = nullptr;
}

SECURITY_STATUS AcceptorPool::Create(GssName name, GssOidSet mechanisms, AcceptorStore store,
                                     OM_uint32& lifetime, std::unique_ptr<AcceptorPool>& pool) {
    std::unique_ptr<AcceptorPool> created(
        new AcceptorPool(std::move(name), std::move(mechanisms), std::move(store)));
    created->idle_.reserve(IdleLimit());
    if (created->store_.requireKerberos) {
        if (const SECURITY_STATUS status = created->CheckKerberosKey(); status != SEC_E_OK) {
            return status;
        }
    }
    GssCredential first;
    if (const SECURITY_STATUS status = created->AcquireOne(first, &lifetime); status != SEC_E_OK) {
        return status;
    }
    created->idle_.push_back(std::move(first));
    pool = std::move(created);
    return SEC_E_OK;
}

namespace {

// Kerberos' acceptor identity is process-wide state, read when a credential is acquired (the
// credential keeps the keytab it opened): every acquisition takes this lock, so that one with a
// keytab of its own is the only one that sees it.
std::mutex& AcceptorIdentityLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

OM_uint32 AcceptorPool::Acquire(gss_OID_set mechanisms, GssCredential& credential,
                                OM_uint32* lifetime, OM_uint32& minor) {
    // A credential store would do it per call, but every mechanism reads the store, and
    // gss-ntlmssp, handed one, makes a credential that cannot accept.
    std::lock_guard<std::mutex> lock(AcceptorIdentityLock());
    if (!store_.keytab.empty()) {
        const OM_uint32 major = krb5_gss_register_acceptor_identity(store_.keytab.c_str());
        if (GSS_ERROR(major)) {
            return major;
        }
    }
    const OM_uint32 major = gss_acquire_cred(&minor, name_.get(), GSS_C_INDEFINITE, mechanisms,
                                             GSS_C_ACCEPT, credential.out(), nullptr, lifetime);
    if (!store_.keytab.empty()) {
        krb5_gss_register_acceptor_identity(nullptr);
    }
    return major;
}

SECURITY_STATUS AcceptorPool::CheckKerberosKey() {
    // SPNEGO acquires whatever mechanisms it can and drops the others silently, so Kerberos is
    // asked on its own: it fails when the keytab is missing, empty or lacks the name's key.
    gss_OID_set_desc kerberos = {1, const_cast<gss_OID>(&kKerberosMechanism)};
    GssCredential alone;
    OM_uint32 minor = 0;
    const OM_uint32 major = Acquire(&kerberos, alone, nullptr, minor);
    if (!GSS_ERROR(major)) {
        return SEC_E_OK;
    }
    NativeStatus kept = DescribeGssFailure(GssCall::Acquire, major, minor, false);
    kept.reported = SEC_E_NO_KERB_KEY;
    return ReportKeptFailure(kept);
}

SECURITY_STATUS AcceptorPool::AcquireOne(GssCredential& credential, OM_uint32* lifetime) {
    std::lock_guard<std::mutex> lock(acquireLock_);
    OM_uint32 minor = 0;
    OM_uint32 major = Acquire(mechanisms_.get(), credential, lifetime, minor);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    if (store_.negotiable.get() != GSS_C_NO_OID_SET) {
        major = gss_set_neg_mechs(&minor, credential.get(), store_.negotiable.get());
        if (GSS_ERROR(major)) {
            credential.Release();
            return ReportGssFailure(GssCall::Acquire, major, minor, false);
        }
    }
    return SEC_E_OK;
}

SECURITY_STATUS AcceptorPool::Lend(AcceptorLease& lease) {
    GssCredential credential;
    {
        std::lock_guard<std::mutex> lock(idleLock_);
        if (!idle_.empty()) {
            credential = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (credential.empty()) {
        if (const SECURITY_STATUS status = AcquireOne(credential, nullptr); status != SEC_E_OK) {
            return status;
        }
    }
    lease = AcceptorLease(*this, std::move(credential));
    return SEC_E_OK;
}

void AcceptorPool::TakeBack(GssCredential credential) {
    {
        std::lock_guard<std::mutex> lock(idleLock_);
        if (idle_.size() < IdleLimit()) {
            // Reserved beforehand, so that giving back never throws from a destructor.
            idle_.push_back(std::move(credential));
            return;
        }
    }
    // Released outside the lock: releasing may wait for the mechanism.
    credential.Release();
}

std::size_t AcceptorPool::IdleLimit() {
    static const std::size_t limit =
        std::max<std::size_t>(8, 2 * static_cast<std::size_t>(std::thread::hardware_concurrency()));
    return limit;
}

std::size_t AcceptorPool::IdleCount() const {
    std::lock_guard<std::mutex> lock(idleLock_);
    return idle_.size();
}

}  // namespace negauth::platform::posix
