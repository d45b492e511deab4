#include <negauth/detail/StatusDetailRecord.h>

#include <utility>

#include "auth/StatusCategories.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

NativeSource SourceOf(ULONG source) {
    switch (source) {
        case NATIVE_SOURCE_BACKEND:
            return NativeSource::Backend;
        case NATIVE_SOURCE_SSPI:
            return NativeSource::Sspi;
        case NATIVE_SOURCE_WIN32:
            return NativeSource::Win32;
        case NATIVE_SOURCE_GSSAPI:
            return NativeSource::GssApi;
        case NATIVE_SOURCE_PAM:
            return NativeSource::Pam;
        default:
            return NativeSource::None;
    }
}

Mechanism MechanismOf(ULONG mechanism) {
    switch (mechanism) {
        case NATIVE_MECHANISM_KERBEROS:
            return Mechanism::Kerberos;
        case NATIVE_MECHANISM_NTLM:
            return Mechanism::Ntlm;
        case NATIVE_MECHANISM_OTHER:
            return Mechanism::Other;
        default:
            return Mechanism::None;
    }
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
    }
    detail_ = std::move(detail);
    platformCalled_ = false;
}

}  // namespace negauth
