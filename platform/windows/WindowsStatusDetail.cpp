// GetLastStatusDetail: the calling thread's most recent deciding call, with the system's own
// message for its code.
#include "platform/windows/LastStatus.h"

namespace negauth::platform {
namespace windows {
namespace {

struct LastCall {
    ULONG source = NATIVE_SOURCE_NONE;
    SECURITY_STATUS status = 0;
    DWORD logonError = 0;
    ULONG mechanism = NATIVE_MECHANISM_NONE;
};

thread_local LastCall t_lastCall;

bool IsBlank(WCHAR c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t' || c == u'.';
}

// The system's text for `code` in the user's language, without the trailing line break and full
// stop FormatMessage adds; empty when the system has none.
void FormatSystemMessage(::DWORD code, WCHAR* message, ULONG capacity) {
    const ::DWORD lastError = ::GetLastError();
    ::DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, code, 0, AsSystem<::WCHAR>(message), capacity, nullptr);
    while (length > 0 && IsBlank(message[length - 1])) {
        --length;
    }
    message[length] = u'\0';
    ::SetLastError(lastError);
}

}  // namespace

SECURITY_STATUS NoteSecurityCall(SECURITY_STATUS status, ULONG mechanism) {
    t_lastCall = {NATIVE_SOURCE_SSPI, status, 0, mechanism};
    return status;
}

void NoteLogonCall(DWORD error) {
    t_lastCall = {NATIVE_SOURCE_WIN32, 0, error, NATIVE_MECHANISM_NONE};
}

ULONG MechanismOf(::CtxtHandle* context) {
    if (context == nullptr || (context->dwLower == 0 && context->dwUpper == 0)) {
        return NATIVE_MECHANISM_NONE;
    }
    ::SecPkgContext_NegotiationInfoW negotiation{};
    if (::QueryContextAttributesW(context, SECPKG_ATTR_NEGOTIATION_INFO, &negotiation) !=
            SEC_E_OK ||
        negotiation.PackageInfo == nullptr) {
        return NATIVE_MECHANISM_NONE;
    }
    ULONG mechanism = NATIVE_MECHANISM_NONE;
    if (const ::WCHAR* name = negotiation.PackageInfo->Name; name != nullptr && name[0] != 0) {
        mechanism = ::lstrcmpiW(name, L"Kerberos") == 0 ? NATIVE_MECHANISM_KERBEROS
                    : ::lstrcmpiW(name, L"NTLM") == 0   ? NATIVE_MECHANISM_NTLM
                                                        : NATIVE_MECHANISM_OTHER;
    }
    ::FreeContextBuffer(negotiation.PackageInfo);
    return mechanism;
}

}  // namespace windows

void GetLastStatusDetail(NATIVE_STATUS_DETAIL* pDetail) {
    const windows::LastCall& last = windows::t_lastCall;
    *pDetail = {};
    pDetail->Source = last.source;
    pDetail->SecurityStatus = last.status;
    pDetail->LogonError = last.logonError;
    pDetail->Mechanism = last.mechanism;
    if (last.source == NATIVE_SOURCE_SSPI && last.status != 0) {
        windows::FormatSystemMessage(static_cast<::DWORD>(last.status), pDetail->Message,
                                     NATIVE_DETAIL_MESSAGE_CAPACITY);
    } else if (last.source == NATIVE_SOURCE_WIN32 && last.logonError != 0) {
        windows::FormatSystemMessage(last.logonError, pDetail->Message,
                                     NATIVE_DETAIL_MESSAGE_CAPACITY);
    }
}

}  // namespace negauth::platform
