#include <negauth/detail/StatusDetailRecord.h>

#include <utility>

#include "auth/classes/StatusCategories.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

// The detail numbers its sources and mechanisms as the seam does, so that the seam's values read
// straight into it; a value a backend should never give reads as none.
static_assert(static_cast<ULONG>(NativeSource::None) == NATIVE_SOURCE_NONE &&
              static_cast<ULONG>(NativeSource::Backend) == NATIVE_SOURCE_BACKEND &&
              static_cast<ULONG>(NativeSource::Sspi) == NATIVE_SOURCE_SSPI &&
              static_cast<ULONG>(NativeSource::Win32) == NATIVE_SOURCE_WIN32 &&
              static_cast<ULONG>(NativeSource::GssApi) == NATIVE_SOURCE_GSSAPI &&
              static_cast<ULONG>(NativeSource::Pam) == NATIVE_SOURCE_PAM);
static_assert(static_cast<ULONG>(Mechanism::None) == NATIVE_MECHANISM_NONE &&
              static_cast<ULONG>(Mechanism::Kerberos) == NATIVE_MECHANISM_KERBEROS &&
              static_cast<ULONG>(Mechanism::Ntlm) == NATIVE_MECHANISM_NTLM &&
              static_cast<ULONG>(Mechanism::Other) == NATIVE_MECHANISM_OTHER);

NativeSource SourceOf(ULONG source) {
    return source <= NATIVE_SOURCE_PAM ? static_cast<NativeSource>(source) : NativeSource::None;
}

Mechanism MechanismOf(ULONG mechanism) {
    return mechanism <= NATIVE_MECHANISM_OTHER ? static_cast<Mechanism>(mechanism)
                                               : Mechanism::None;
}

// The message up to its NUL, or up to the record's end should a backend leave none.
std::u16string_view MessageOf(const NATIVE_STATUS_DETAIL& native) {
    std::size_t length = 0;
    while (length < NATIVE_DETAIL_MESSAGE_CAPACITY && native.Message[length] != u'\0') {
        ++length;
    }
    return {native.Message, length};
}

}  // namespace

void StatusDetailRecord::Returned(std::int32_t status, StatusCategory category) noexcept {
    Record(status, category);
}

void StatusDetailRecord::Raised(const std::exception_ptr& error) noexcept {
    Record(std::nullopt, CategoryOfError(error));
}

void StatusDetailRecord::Record(std::optional<std::int32_t> status,
                                StatusCategory category) noexcept {
    StatusDetail detail;
    detail.status = status;
    detail.category = category;
    if (platformCalled_) {
        NATIVE_STATUS_DETAIL native{};
        GetLastStatusDetail(&native);
        detail.source = SourceOf(native.Source);
        detail.mechanism = MechanismOf(native.Mechanism);
        detail.sspiStatus = native.SecurityStatus;
        detail.win32Error = static_cast<std::int32_t>(native.LogonError);
        detail.gssMajor = native.GssMajor;
        detail.gssMinor = native.GssMinor;
        detail.pamResult = native.PamResult;
        try {
            detail.message = MessageOf(native);
        } catch (...) {
            // The codes tell the story without the message.
        }
        detail.category = CategoryWithPlatformCodes(category, native.CredentialsExpired != 0);
    }
    detail_ = std::move(detail);
    platformCalled_ = false;
}

}  // namespace negauth
