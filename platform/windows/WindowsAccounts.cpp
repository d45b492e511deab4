// The seam's logon and account calls, forwarded to Advapi32.
#include "platform/windows/LastStatus.h"

namespace negauth::platform {

using windows::AsSystem;
using windows::AsSystemText;

BOOL LogonUserW(const WCHAR* lpszUsername, const WCHAR* lpszDomain, const WCHAR* lpszPassword,
                DWORD dwLogonType, DWORD dwLogonProvider, HANDLE* phToken) {
    const ::BOOL accepted =
        ::LogonUserW(AsSystemText(lpszUsername), AsSystemText(lpszDomain),
                     AsSystemText(lpszPassword), dwLogonType, dwLogonProvider, phToken);
    // The caller reads the last-error code after this returns: it is left as the logon set it.
    windows::NoteLogonCall(accepted ? 0 : ::GetLastError());
    return accepted;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         void* TokenInformation, DWORD TokenInformationLength,
                         DWORD* ReturnLength) {
    return ::GetTokenInformation(
        TokenHandle, static_cast<::TOKEN_INFORMATION_CLASS>(TokenInformationClass),
        TokenInformation, TokenInformationLength, AsSystem<::DWORD>(ReturnLength));
}

BOOL IsValidSid(PSID pSid) {
    return ::IsValidSid(pSid);
}

DWORD GetLengthSid(PSID pSid) {
    return ::GetLengthSid(pSid);
}

BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    return ::CopySid(nDestinationSidLength, pDestinationSid, pSourceSid);
}

BOOL LookupAccountSidW(const WCHAR* lpSystemName, PSID Sid, WCHAR* Name, DWORD* cchName,
                       WCHAR* ReferencedDomainName, DWORD* cchReferencedDomainName,
                       SID_NAME_USE* peUse) {
    return ::LookupAccountSidW(AsSystemText(lpSystemName), Sid, AsSystem<::WCHAR>(Name),
                               AsSystem<::DWORD>(cchName), AsSystem<::WCHAR>(ReferencedDomainName),
                               AsSystem<::DWORD>(cchReferencedDomainName),
                               AsSystem<::SID_NAME_USE>(peUse));
}

}  // namespace negauth::platform
