// Proof, at compile time, that the seam's records and constants are the system's own on this
// target, so that the backend can hand the records straight through and the classes pass the
// values the system expects. Nothing here generates code.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/NativeTypes.h"

// Every constant of the seam that the system headers also define. The seam's values are taken
// here, before <windows.h> turns these names into macros.
#define NEGAUTH_SYSTEM_CONSTANTS(X)      \
    X(SEC_E_OK)                          \
    X(SEC_I_CONTINUE_NEEDED)             \
    X(SEC_I_COMPLETE_NEEDED)             \
    X(SEC_I_COMPLETE_AND_CONTINUE)       \
    X(SEC_E_INSUFFICIENT_MEMORY)         \
    X(SEC_E_INVALID_HANDLE)              \
    X(SEC_E_UNSUPPORTED_FUNCTION)        \
    X(SEC_E_TARGET_UNKNOWN)              \
    X(SEC_E_INTERNAL_ERROR)              \
    X(SEC_E_SECPKG_NOT_FOUND)            \
    X(SEC_E_INVALID_TOKEN)               \
    X(SEC_E_NO_IMPERSONATION)            \
    X(SEC_E_LOGON_DENIED)                \
    X(SEC_E_UNKNOWN_CREDENTIALS)         \
    X(SEC_E_NO_CREDENTIALS)              \
    X(SEC_E_MESSAGE_ALTERED)             \
    X(SEC_E_NO_AUTHENTICATING_AUTHORITY) \
    X(SEC_E_CONTEXT_EXPIRED)             \
    X(SEC_E_INCOMPLETE_MESSAGE)          \
    X(SEC_E_WRONG_PRINCIPAL)             \
    X(SEC_E_TIME_SKEW)                   \
    X(SEC_E_MUTUAL_AUTH_FAILED)          \
    X(SEC_E_OUT_OF_SEQUENCE)             \
    X(SEC_E_QOP_NOT_SUPPORTED)           \
    X(SEC_E_BUFFER_TOO_SMALL)            \
    X(SEC_E_BAD_BINDINGS)                \
    X(SEC_E_INVALID_PARAMETER)           \
    X(SEC_E_NO_KERB_KEY)                 \
    X(SECPKG_CRED_INBOUND)               \
    X(SECPKG_CRED_OUTBOUND)              \
    X(SECPKG_CRED_BOTH)                  \
    X(SECBUFFER_VERSION)                 \
    X(SECBUFFER_TOKEN)                   \
    X(SECBUFFER_CHANNEL_BINDINGS)        \
    X(SECURITY_NATIVE_DREP)              \
    X(ISC_REQ_MUTUAL_AUTH)               \
    X(ISC_REQ_ALLOCATE_MEMORY)           \
    X(ISC_REQ_CONNECTION)                \
    X(ISC_REQ_DELEGATE)                  \
    X(ISC_REQ_REPLAY_DETECT)             \
    X(ISC_REQ_SEQUENCE_DETECT)           \
    X(ISC_REQ_CONFIDENTIALITY)           \
    X(ISC_REQ_INTEGRITY)                 \
    X(ISC_RET_DELEGATE)                  \
    X(ISC_RET_MUTUAL_AUTH)               \
    X(ISC_RET_REPLAY_DETECT)             \
    X(ISC_RET_SEQUENCE_DETECT)           \
    X(ISC_RET_CONFIDENTIALITY)           \
    X(ISC_RET_ALLOCATED_MEMORY)          \
    X(ISC_RET_INTEGRITY)                 \
    X(ASC_REQ_ALLOCATE_MEMORY)           \
    X(ASC_RET_DELEGATE)                  \
    X(ASC_RET_MUTUAL_AUTH)               \
    X(ASC_RET_REPLAY_DETECT)             \
    X(ASC_RET_SEQUENCE_DETECT)           \
    X(ASC_RET_CONFIDENTIALITY)           \
    X(ASC_RET_ALLOCATED_MEMORY)          \
    X(ASC_RET_INTEGRITY)                 \
    X(SEC_WINNT_AUTH_IDENTITY_UNICODE)   \
    X(SEC_WINNT_AUTH_IDENTITY_VERSION)   \
    X(LMEM_FIXED)                        \
    X(LMEM_ZEROINIT)                     \
    X(LPTR)                              \
    X(LOGON32_LOGON_NETWORK)             \
    X(LOGON32_PROVIDER_DEFAULT)          \
    X(ERROR_SUCCESS)                     \
    X(ERROR_INVALID_HANDLE)              \
    X(ERROR_NOT_ENOUGH_MEMORY)           \
    X(ERROR_INVALID_PARAMETER)           \
    X(ERROR_INSUFFICIENT_BUFFER)         \
    X(ERROR_LOGON_FAILURE)               \
    X(ERROR_ACCOUNT_RESTRICTION)         \
    X(ERROR_INVALID_LOGON_HOURS)         \
    X(ERROR_PASSWORD_EXPIRED)            \
    X(ERROR_ACCOUNT_DISABLED)            \
    X(ERROR_NONE_MAPPED)                 \
    X(ERROR_NO_LOGON_SERVERS)            \
    X(ERROR_ACCOUNT_EXPIRED)             \
    X(ERROR_PASSWORD_MUST_CHANGE)        \
    X(ERROR_ACCOUNT_LOCKED_OUT)          \
    X(SECPKG_ATTR_NEGOTIATION_INFO)      \
    X(SECPKG_NEGOTIATION_COMPLETE)       \
    X(SECPKG_NEGOTIATION_OPTIMISTIC)     \
    X(SECPKG_NEGOTIATION_IN_PROGRESS)    \
    X(ERROR_INVALID_SID)                 \
    X(SECURITY_MAX_SID_SIZE)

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

static_assert(sizeof(TOKEN_INFORMATION_CLASS) == sizeof(::TOKEN_INFORMATION_CLASS));
static_assert(TokenUser == static_cast<TOKEN_INFORMATION_CLASS>(::TokenUser));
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

#undef NEGAUTH_SAME_RECORD
#undef NEGAUTH_SAME_FIELD

}  // namespace
}  // namespace negauth::platform::windows
