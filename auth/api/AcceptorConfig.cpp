#include <negauth/AcceptorConfig.h>

#include <string>

#include <negauth/detail/StatusDetailRecord.h>
#include "auth/api/AcceptorConfigImpl.h"
#include "auth/api/PackageList.h"
#include "auth/api/StatusOf.h"
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/StatusCategories.h"
#include "common/SecureZero.h"
#include "common/Utf8Codec.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

Result Refusal(Status status, std::string message) {
    Result result;
    result.status = status;
    result.detail.category = StatusCategory::Internal;
    result.detail.message = std::move(message);
    return result;
}

// An option as the seam's UTF-16 text; a NUL would cut the native copy short, so it counts as
// invalid too.
bool ToNativeOption(const std::string& option, const char* name, std::u16string& out,
                    Result& refusal) {
    if (const UtfFault fault = ConvertUtf8ToUtf16(option, out)) {
        refusal = Refusal(Status::InvalidText, std::string(name) +
                                                   " is not well-formed UTF-8: " + fault.fault +
                                                   " at byte " + std::to_string(fault.offset));
        return false;
    }
    if (out.find(u'\0') != std::u16string::npos) {
        refusal = Refusal(Status::InvalidText, std::string(name) + " holds a NUL");
        return false;
    }
    return true;
}

}  // namespace

AcceptorConfig::Impl::~Impl() {
    if (!IsHandleEmpty(credential)) {
        FreeCredentialsHandle(&credential);
    }
    // It may hold the store's password.
    std::string& address = options.replayStore.address;
    SecureZero(address.data(), address.size());
}

AcceptorConfig::AcceptorConfig(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

AcceptorConfig::~AcceptorConfig() = default;

const AcceptorOptions& AcceptorConfig::Options() const noexcept {
    return impl_->options;
}

AcceptorConfig::Created AcceptorConfig::Create(const AcceptorOptions& options) {
    Created created;
    std::u16string keytab;
    std::u16string principal;
    if (!ToNativeOption(options.keytab, "the keytab path", keytab, created.result) ||
        !ToNativeOption(options.servicePrincipal, "the service principal", principal,
                        created.result)) {
        return created;
    }
    if (options.constrainedDelegation && (options.servicePrincipal.empty() ||
                                          options.mechanisms != AllowedMechanisms::KerberosOnly)) {
        created.result =
            Refusal(Status::InvalidParameter,
                    "constrained delegation needs a service principal and Kerberos alone");
        return created;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    std::string why;
    if (const Status status =
            replay::ReplayGuard::Create(options.replayStore, impl->replayGuard, why);
        status != Status::Ok) {
        created.result = Refusal(status, why);
        return created;
    }

    std::u16string packages = PackageListOf(options.mechanisms);
    SEC_WINNT_AUTH_IDENTITY_EXW identity{};
    identity.Version = SEC_WINNT_AUTH_IDENTITY_VERSION;
    identity.Length = sizeof identity;
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    identity.PackageList = packages.data();
    identity.PackageListLength = static_cast<ULONG>(packages.size());
    NEGAUTH_AUTH_DATA store{};
    store.Tag = NEGAUTH_AUTH_DATA_TAG;
    store.Length = sizeof store;
    store.Identity = &identity;
    store.Keytab = keytab.empty() ? nullptr : keytab.data();
    store.KeytabLength = static_cast<ULONG>(keytab.size());
    // The library's replay check stands in for the platform's own cache.
    store.Flags = (impl->replayGuard != nullptr ? NEGAUTH_ACCEPTOR_REPLAY_GUARDED : 0) |
                  (options.constrainedDelegation ? NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION : 0);

    StatusDetailRecord detail;
    detail.Begin();
    TimeStamp expiry{};
    const SECURITY_STATUS status = detail.Call(
        AcquireCredentialsHandleW, principal.empty() ? nullptr : principal.c_str(), u"Negotiate",
        SECPKG_CRED_INBOUND, nullptr, &store, nullptr, nullptr, &impl->credential, &expiry);
    detail.Returned(status, CategoryOfSecurityStatus(status));

    created.result.status = StatusOfSecurityStatus(status, detail.Detail().category);
    created.result.nativeStatus = status;
    created.result.detail = ToFailureDetail(detail.Detail());
    if (status == SEC_E_OK) {
        created.config = std::shared_ptr<const AcceptorConfig>(new AcceptorConfig(std::move(impl)));
    }
    return created;
}

}  // namespace negauth
