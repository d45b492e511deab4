#include "platform/posix/AcceptorPool.h"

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

SECURITY_STATUS AcceptorPool::Create(GssName name, GssOidSet mechanisms, OM_uint32& lifetime,
                                     std::unique_ptr<AcceptorPool>& pool) {
    std::unique_ptr<AcceptorPool> created(new AcceptorPool(std::move(name), std::move(mechanisms)));
    created->idle_.reserve(IdleLimit());
    GssCredential first;
    if (const SECURITY_STATUS status = created->AcquireOne(first, &lifetime); status != SEC_E_OK) {
        return status;
    }
    created->idle_.push_back(std::move(first));
    pool = std::move(created);
    return SEC_E_OK;
}

SECURITY_STATUS AcceptorPool::AcquireOne(GssCredential& credential, OM_uint32* lifetime) {
    std::lock_guard<std::mutex> lock(acquireLock_);
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred(&minor, name_.get(), GSS_C_INDEFINITE, mechanisms_.get(), GSS_C_ACCEPT,
                         credential.out(), nullptr, lifetime);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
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
