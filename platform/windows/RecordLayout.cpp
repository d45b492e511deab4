// Proof, at compile time, that the seam's records and constants are the system's own on this
// target, so that the backend can hand the records straight through and the classes pass the
// values the system expects. Nothing here generates code.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/NativeTypes.h"

// Every constant of the seam that the system headers also define (the build lists them from
// NativeTypes.h and negauth/PlatformTypes.h). The seam's values are taken here, before <windows.h>
// turns these names into macros.
#include "platform/SystemConstants.h"

namespace {
namespace seam {
#define NEGAUTH_TAKE_SEAM_VALUE(name) \
    constexpr std::int64_t name##_value = static_cast<std::int64_t>(negauth::platform::name);
NEGAUTH_SYSTEM_CONSTANTS(NEGAUTH_TAKE_SEAM_VALUE)
#undef NEGAUTH_TAKE_SEAM_VALUE
}  // namespace seam
}  // namespace

#include "platform/windows/SystemApi.h"

// The system spells statuses as signed and flags and error codes as unsigned values; what
// crosses is the same 32 bits.
#define NEGAUTH_CHECK_SYSTEM_VALUE(name)                                                    \
    static_assert(                                                                          \
        static_cast<std::uint32_t>(seam::name##_value) == static_cast<std::uint32_t>(name), \
        #name " differs from the system's");
NEGAUTH_SYSTEM_CONSTANTS(NEGAUTH_CHECK_SYSTEM_VALUE)
#undef NEGAUTH_CHECK_SYSTEM_VALUE

namespace negauth::platform::windows {
namespace {

// Same size, same alignment and each named field at the same offset.
#define NEGAUTH_SAME_FIELD(ours, system, field) \
    static_assert(offsetof(ours, field) == offsetof(system, field), #ours "::" #field);
#define NEGAUTH_SAME_RECORD(ours, system)                                    \
    static_assert(sizeof(ours) == sizeof(system), #ours " differs in size"); \
    static_assert(alignof(ours) == alignof(system), #ours " differs in alignment");

// The word sizes the classes rely on: 32-bit pointers, handles and ULONG_PTR.
static_assert(sizeof(void*) == 4 && sizeof(HANDLE) == sizeof(::HANDLE) && sizeof(HANDLE) == 4);
static_assert(sizeof(ULONG_PTR) == sizeof(::ULONG_PTR) && sizeof(ULONG_PTR) == 4);
static_assert(sizeof(WCHAR) == sizeof(::WCHAR) && sizeof(::WCHAR) == 2);
static_assert(sizeof(ULONG) == sizeof(SystemUlong) && sizeof(ULONG) == sizeof(::ULONG));
static_assert(sizeof(LONG) == sizeof(::LONG) && sizeof(DWORD) == sizeof(::DWORD));
static_assert(sizeof(BOOL) == sizeof(::BOOL) && sizeof(UINT) == sizeof(::UINT));
static_assert(sizeof(SIZE_T) == sizeof(::SIZE_T));
static_assert(sizeof(SECURITY_STATUS) == sizeof(::SECURITY_STATUS));
static_assert(std::is_signed_v<SECURITY_STATUS> == std::is_signed_v<::SECURITY_STATUS>);
static_assert(sizeof(PSID) == sizeof(::PSID));

NEGAUTH_SAME_RECORD(SecHandle, ::SecHandle)
static_assert(sizeof(SecHandle) == 8);
NEGAUTH_SAME_FIELD(SecHandle, ::SecHandle, dwLower)
NEGAUTH_SAME_FIELD(SecHandle, ::SecHandle, dwUpper)
NEGAUTH_SAME_RECORD(CredHandle, ::CredHandle)
NEGAUTH_SAME_RECORD(CtxtHandle, ::CtxtHandle)

// Copied field by field (WindowsSecurity.cpp), so only the size has to agree.
static_assert(sizeof(TimeStamp) == sizeof(::TimeStamp));

NEGAUTH_SAME_RECORD(SecBuffer, ::SecBuffer)
static_assert(sizeof(SecBuffer) == 12);
NEGAUTH_SAME_FIELD(SecBuffer, ::SecBuffer, cbBuffer)
NEGAUTH_SAME_FIELD(SecBuffer, ::SecBuffer, BufferType)
NEGAUTH_SAME_FIELD(SecBuffer, ::SecBuffer, pvBuffer)

NEGAUTH_SAME_RECORD(SecBufferDesc, ::SecBufferDesc)
static_assert(sizeof(SecBufferDesc) == 12);
NEGAUTH_SAME_FIELD(SecBufferDesc, ::SecBufferDesc, ulVersion)
NEGAUTH_SAME_FIELD(SecBufferDesc, ::SecBufferDesc, cBuffers)
NEGAUTH_SAME_FIELD(SecBufferDesc, ::SecBufferDesc, pBuffers)

NEGAUTH_SAME_RECORD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W)
static_assert(sizeof(SEC_WINNT_AUTH_IDENTITY_W) == 28);
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, User)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, UserLength)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, Domain)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, DomainLength)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, Password)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, PasswordLength)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_W, ::SEC_WINNT_AUTH_IDENTITY_W, Flags)

NEGAUTH_SAME_RECORD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW, Version)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW, Length)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW, User)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW, Flags)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW, PackageList)
NEGAUTH_SAME_FIELD(SEC_WINNT_AUTH_IDENTITY_EXW, ::SEC_WINNT_AUTH_IDENTITY_EXW, PackageListLength)

NEGAUTH_SAME_RECORD(SEC_CHANNEL_BINDINGS, ::SEC_CHANNEL_BINDINGS)
static_assert(sizeof(SEC_CHANNEL_BINDINGS) == 32);
NEGAUTH_SAME_FIELD(SEC_CHANNEL_BINDINGS, ::SEC_CHANNEL_BINDINGS, cbApplicationDataLength)
NEGAUTH_SAME_FIELD(SEC_CHANNEL_BINDINGS, ::SEC_CHANNEL_BINDINGS, dwApplicationDataOffset)

NEGAUTH_SAME_RECORD(SID_AND_ATTRIBUTES, ::SID_AND_ATTRIBUTES)
NEGAUTH_SAME_FIELD(SID_AND_ATTRIBUTES, ::SID_AND_ATTRIBUTES, Sid)
NEGAUTH_SAME_FIELD(SID_AND_ATTRIBUTES, ::SID_AND_ATTRIBUTES, Attributes)
NEGAUTH_SAME_RECORD(TOKEN_USER, ::TOKEN_USER)
static_assert(sizeof(TOKEN_USER) == 8);
NEGAUTH_SAME_FIELD(TOKEN_USER, ::TOKEN_USER, User)
NEGAUTH_SAME_RECORD(TOKEN_GROUPS, ::TOKEN_GROUPS)
NEGAUTH_SAME_FIELD(TOKEN_GROUPS, ::TOKEN_GROUPS, GroupCount)
NEGAUTH_SAME_FIELD(TOKEN_GROUPS, ::TOKEN_GROUPS, Groups)

static_assert(sizeof(TOKEN_INFORMATION_CLASS) == sizeof(::TOKEN_INFORMATION_CLASS));
static_assert(TokenUser == static_cast<TOKEN_INFORMATION_CLASS>(::TokenUser));
static_assert(TokenGroups == static_cast<TOKEN_INFORMATION_CLASS>(::TokenGroups));
static_assert(sizeof(SID_NAME_USE) == sizeof(::SID_NAME_USE));
static_assert(SidTypeUser == static_cast<SID_NAME_USE>(::SidTypeUser));
static_assert(SidTypeGroup == static_cast<SID_NAME_USE>(::SidTypeGroup));
static_assert(SidTypeDomain == static_cast<SID_NAME_USE>(::SidTypeDomain));
static_assert(SidTypeAlias == static_cast<SID_NAME_USE>(::SidTypeAlias));
static_assert(SidTypeWellKnownGroup == static_cast<SID_NAME_USE>(::SidTypeWellKnownGroup));
static_assert(SidTypeDeletedAccount == static_cast<SID_NAME_USE>(::SidTypeDeletedAccount));
static_assert(SidTypeInvalid == static_cast<SID_NAME_USE>(::SidTypeInvalid));
static_assert(SidTypeUnknown == static_cast<SID_NAME_USE>(::SidTypeUnknown));
static_assert(SidTypeComputer == static_cast<SID_NAME_USE>(::SidTypeComputer));

// QueryContextAttributesW hands these straight through (WindowsSecurity.cpp).
static_assert(sizeof(USHORT) == sizeof(::USHORT));
NEGAUTH_SAME_RECORD(SecPkgInfoW, ::SecPkgInfoW)
NEGAUTH_SAME_FIELD(SecPkgInfoW, ::SecPkgInfoW, fCapabilities)
NEGAUTH_SAME_FIELD(SecPkgInfoW, ::SecPkgInfoW, wVersion)
NEGAUTH_SAME_FIELD(SecPkgInfoW, ::SecPkgInfoW, wRPCID)
NEGAUTH_SAME_FIELD(SecPkgInfoW, ::SecPkgInfoW, cbMaxToken)
NEGAUTH_SAME_FIELD(SecPkgInfoW, ::SecPkgInfoW, Name)
NEGAUTH_SAME_FIELD(SecPkgInfoW, ::SecPkgInfoW, Comment)
NEGAUTH_SAME_RECORD(SecPkgContext_NegotiationInfoW, ::SecPkgContext_NegotiationInfoW)
NEGAUTH_SAME_FIELD(SecPkgContext_NegotiationInfoW, ::SecPkgContext_NegotiationInfoW, PackageInfo)
NEGAUTH_SAME_FIELD(SecPkgContext_NegotiationInfoW, ::SecPkgContext_NegotiationInfoW,
                   NegotiationState)
NEGAUTH_SAME_RECORD(SecPkgContext_Lifespan, ::SecPkgContext_Lifespan)
NEGAUTH_SAME_FIELD(SecPkgContext_Lifespan, ::SecPkgContext_Lifespan, tsExpiry)

#undef NEGAUTH_SAME_RECORD
#undef NEGAUTH_SAME_FIELD

}  // namespace
}  // namespace negauth::platform::windows
