#include "platform/posix/AcceptorPool.h"

#include <gssapi/gssapi_krb5.h>
#include <profile.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/posix/StatusMapping.h"

namespace negauth::platform::posix {

AcceptorLease& AcceptorLease::operator=(AcceptorLease&& other) noexcept {
    if (this != &other) {
        Return();
        pool_ = other.pool_;
        credential_ = std::move(other.credential_);
        generation_ = other.generation_;
        other.pool_ = nullptr;
    }
    return *this;
}

void AcceptorLease::Return() {
    if (pool_ != nullptr && !credential_.empty()) {
        pool_->TakeBack(std::move(credential_), generation_);
    }
    pool_ = nullptr;
}

SECURITY_STATUS AcceptorPool::Create(GssName name, GssOidSet mechanisms, AcceptorStore store,
                                     OM_uint32& lifetime, std::unique_ptr<AcceptorPool>& pool) {
    std::unique_ptr<AcceptorPool> created(
        new AcceptorPool(std::move(name), std::move(mechanisms), std::move(store)));
    created->idle_.reserve(IdleLimit());
    if (created->mechanisms_.Contains(&kKerberosMechanism) &&
        !created->arrangement_.Join(created->store_.replayGuarded)) {
        // Either acceptor would accept again what the other accepted: refused, not served.
        ReportOwnFailure(SEC_E_UNSUPPORTED_FUNCTION,
                         created->store_.replayGuarded
                             ? "a Kerberos acceptor without the library's replay store lives in "
                               "this process; one with a store would not see what it accepted"
                             : "a Kerberos acceptor with the library's replay store lives in this "
                               "process; one without would not see what it accepted");
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
    if (created->store_.requireKerberos) {
        if (const SECURITY_STATUS status = created->CheckKerberosKey(); status != SEC_E_OK) {
            return status;
        }
    }
    std::shared_ptr<const KeytabCopy> copy;
    if (created->store_.replayGuarded && created->mechanisms_.Contains(&kKerberosMechanism)) {
        created->memoryKeytab_ = MemoryKeytab::ForSource(created->store_.keytab);
        if (created->memoryKeytab_ != nullptr) {
            if (const SECURITY_STATUS status = created->memoryKeytab_->Current(copy);
                status != SEC_E_OK) {
                return status;
            }
        }
    }
    GssCredential first;
    if (const SECURITY_STATUS status = created->AcquireOne(first, &lifetime, copy.get());
        status != SEC_E_OK) {
        return status;
    }
    created->idle_.push_back({std::move(first), copy != nullptr ? copy->Generation() : 0});
    created->SetUpDirect();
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

namespace {

// A profile that says one thing: [libdefaults] default_rcache_name = none:.
long NoReplayCacheValues(void* /*data*/, const char* const* names, char*** values) {
    if (names[0] == nullptr || names[1] == nullptr || names[2] != nullptr ||
        std::strcmp(names[0], "libdefaults") != 0 ||
        std::strcmp(names[1], "default_rcache_name") != 0) {
        return PROF_NO_RELATION;
    }
    auto** list = static_cast<char**>(std::calloc(2, sizeof(char*)));
    if (list == nullptr || (list[0] = strdup("none:")) == nullptr) {
        std::free(list);
        return ENOMEM;
    }
    *values = list;
    return 0;
}

void FreeValues(void* /*data*/, char** values) {
    for (char** value = values; *value != nullptr; ++value) {
        std::free(*value);
    }
    std::free(values);
}

// Kerberos's "none" replay cache, made through the one public way to make a replay cache: the
// server's default one, in a context whose profile names none (an administrator's
// KRB5RCACHENAME or KRB5RCACHETYPE still wins, as it does everywhere else in Kerberos). Null
// when it cannot be made.
krb5_rcache NoReplayCache() {
    profile_vtable vtable{};
    vtable.minor_ver = 1;
    vtable.get_values = NoReplayCacheValues;
    vtable.free_values = FreeValues;
    profile_t profile = nullptr;
    if (profile_init_vtable(&vtable, nullptr, &profile) != 0) {
        return nullptr;
    }
    krb5_context context = nullptr;
    const krb5_error_code made = krb5_init_context_profile(profile, 0, &context);
    profile_release(profile);
    if (made != 0) {
        return nullptr;
    }
    krb5_rcache cache = nullptr;
    const krb5_data piece = {KV5M_DATA, 0, nullptr};
    if (krb5_get_server_rcache(context, &piece, &cache) != 0) {
        cache = nullptr;
    }
    krb5_free_context(context);
    return cache;
}

}  // namespace

// SPNEGO and NTLM are acquired as usual, with the keytab's copy as Kerberos' acceptor identity:
// SPNEGO acquires its own Kerberos credential inside, from that identity, and a credential
// store would reach gss-ntlmssp too, whose credential then cannot accept. SPNEGO's Kerberos
// credential is then given the "none" replay cache (the option reaches only the mechanisms
// inside SPNEGO, since no Kerberos element is in the credential yet), and Kerberos on its own,
// for tokens without SPNEGO's wrapping, is added from a credential store that names the copy
// and no replay cache.
OM_uint32 AcceptorPool::AcquireGuarded(GssCredential& credential, OM_uint32* lifetime,
                                       OM_uint32& minor, const std::string& keytab) {
    const bool kerberos = mechanisms_.Contains(&kKerberosMechanism);
    const bool spnego = mechanisms_.Contains(&kSpnegoMechanism);
    GssOidSet others;
    gss_create_empty_oid_set(&minor, others.out());
    for (std::size_t i = 0; i < mechanisms_.get()->count; ++i) {
        gss_OID mechanism = &mechanisms_.get()->elements[i];
        if (!SameMechanism(mechanism, &kKerberosMechanism)) {
            gss_add_oid_set_member(&minor, mechanism, others.inout());
        }
    }
    OM_uint32 major = GSS_S_COMPLETE;
    {
        std::lock_guard<std::mutex> lock(AcceptorIdentityLock());
        if (!keytab.empty()) {
            major = krb5_gss_register_acceptor_identity(keytab.c_str());
            if (GSS_ERROR(major)) {
                return major;
            }
        }
        major = gss_acquire_cred(&minor, name_.get(), GSS_C_INDEFINITE, others.get(), GSS_C_ACCEPT,
                                 credential.out(), nullptr, lifetime);
        if (!keytab.empty()) {
            krb5_gss_register_acceptor_identity(nullptr);
        }
    }
    if (GSS_ERROR(major) || !kerberos) {
        return major;
    }
    gss_key_value_element_desc elements[2] = {{"rcache", "none:"}, {"keytab", keytab.c_str()}};
    const gss_key_value_set_desc store = {keytab.empty() ? 1u : 2u, elements};
    // Without a key for the name, neither SPNEGO nor the acquisition below has Kerberos: MIT
    // makes no replay cache for a credential it has not got, and none is needed.
    gss_OID_set_desc alone = {1, const_cast<gss_OID>(&kKerberosMechanism)};
    GssCredential probe;
    OM_uint32 probeMinor = 0;
    if (GSS_ERROR(gss_acquire_cred_from(&probeMinor, name_.get(), GSS_C_INDEFINITE, &alone,
                                        GSS_C_ACCEPT, &store, probe.out(), nullptr, nullptr))) {
        return major;
    }
    probe.Release();
    if (spnego) {
        krb5_rcache none = NoReplayCache();
        if (none == nullptr) {
            credential.Release();
            minor = ENOMEM;
            return GSS_S_FAILURE;
        }
        // On success SPNEGO's Kerberos credential owns the cache.
        major = gss_krb5_set_cred_rcache(&minor, credential.get(), none);
        if (GSS_ERROR(major)) {
            credential.Release();
            return major;
        }
    }
    return gss_add_cred_from(&minor, credential.get(), name_.get(),
                             const_cast<gss_OID>(&kKerberosMechanism), GSS_C_ACCEPT,
                             GSS_C_INDEFINITE, GSS_C_INDEFINITE, &store, nullptr, nullptr, nullptr,
                             nullptr);
}

// Kerberos reaches its upstream as a client from this credential: its initiator half is the
// keytab's key as a client, whose ticket-granting ticket Kerberos gets into the ticket cache when
// it first needs one and again when it expires; an accept with such a credential hands back a
// proxy credential over the client's ticket. Only Kerberos is in reach of the store (the
// acceptor serves Kerberos alone: gss-ntlmssp, handed a store, makes a credential that cannot
// accept, which SPNEGO then never offers).
OM_uint32 AcceptorPool::AcquireForDelegation(GssCredential& credential, OM_uint32* lifetime,
                                             OM_uint32& minor, const std::string& keytab) {
    std::string keys = keytab;
    if (keys.empty()) {
        krb5_context context = nullptr;
        if (krb5_init_context(&context) != 0) {
            minor = ENOMEM;
            return GSS_S_FAILURE;
        }
        char name[1024] = {};
        const krb5_error_code failed = krb5_kt_default_name(context, name, sizeof name);
        krb5_free_context(context);
        if (failed != 0) {
            minor = static_cast<OM_uint32>(failed);
            return GSS_S_FAILURE;
        }
        keys = name;
    }
    gss_key_value_element_desc elements[4] = {{"keytab", keys.c_str()},
                                              {"client_keytab", keys.c_str()},
                                              {"ccache", store_.ticketCache.c_str()},
                                              {"rcache", "none:"}};
    const gss_key_value_set_desc store = {store_.replayGuarded ? 4u : 3u, elements};
    return gss_acquire_cred_from(&minor, name_.get(), GSS_C_INDEFINITE, mechanisms_.get(),
                                 GSS_C_BOTH, &store, credential.out(), nullptr, lifetime);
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

SECURITY_STATUS AcceptorPool::AcquireOne(GssCredential& credential, OM_uint32* lifetime,
                                         const KeytabCopy* copy) {
    std::lock_guard<std::mutex> lock(acquireLock_);
    OM_uint32 minor = 0;
    const std::string& keytab = copy != nullptr ? copy->Name() : store_.keytab;
    OM_uint32 major =
        store_.constrainedDelegation ? AcquireForDelegation(credential, lifetime, minor, keytab)
        : store_.replayGuarded       ? AcquireGuarded(credential, lifetime, minor, keytab)
                                     : Acquire(mechanisms_.get(), credential, lifetime, minor);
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
    // A keytab file that changed is copied anew, and credentials of older copies are not lent
    // again: a key removed from the file is no longer used by an exchange that begins a second
    // later.
    std::shared_ptr<const KeytabCopy> copy;
    if (memoryKeytab_ != nullptr) {
        if (const SECURITY_STATUS status = memoryKeytab_->Current(copy); status != SEC_E_OK) {
            return status;
        }
    }
    const std::uint64_t generation = copy != nullptr ? copy->Generation() : 0;
    GssCredential credential;
    std::vector<GssCredential> stale;
    {
        std::lock_guard<std::mutex> lock(idleLock_);
        while (!idle_.empty() && credential.empty()) {
            Idle& last = idle_.back();
            if (last.generation == generation) {
                credential = std::move(last.credential);
            } else {
                stale.push_back(std::move(last.credential));
            }
            idle_.pop_back();
        }
    }
    stale.clear();
    if (credential.empty()) {
        if (const SECURITY_STATUS status = AcquireOne(credential, nullptr, copy.get());
            status != SEC_E_OK) {
            return status;
        }
    }
    lease = AcceptorLease(*this, std::move(credential), generation);
    return SEC_E_OK;
}

void AcceptorPool::TakeBack(GssCredential credential, std::uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(idleLock_);
        if (idle_.size() < IdleLimit()) {
            // Reserved beforehand, so that giving back never throws from a destructor.
            idle_.push_back({std::move(credential), generation});
            return;
        }
    }
    // Released outside the lock: releasing may wait for the mechanism.
    credential.Release();
}

void AcceptorPool::SetUpDirect() {
    // The direct path makes no proxy credential.
    if (!mechanisms_.Contains(&kKerberosMechanism) || store_.constrainedDelegation) {
        return;
    }
    std::optional<std::string> path = MemoryKeytab::FileOfSource(store_.keytab);
    if (!path) {
        return;
    }
    krb5direct::DirectSettings settings;
    settings.keytabPath = std::move(*path);
    settings.principal = store_.principal;
    settings.replayGuarded = store_.replayGuarded;
    settings.spnego = mechanisms_.Contains(&kSpnegoMechanism) &&
                      (store_.negotiable.get() == GSS_C_NO_OID_SET ||
                       store_.negotiable.Contains(&kKerberosMechanism));
    settings.raw = true;
    direct_ = std::move(settings);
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
