// Records and constants that cross the platform seam, laid out as the Windows security, logon
// and account services define them, so that the Windows backend can hand them straight through
// and the other backends can reproduce what the classes rely on.
#pragma once

#include <negauth/PlatformTypes.h>

#include <cstddef>
#include <cstdint>

// Several names below are macros once <windows.h> is in. The build writes HideSystemMacros.h,
// RestoreSystemMacros.h and the list windows/RecordLayout.cpp checks against the Windows headers
// from the constants declared here and in negauth/PlatformTypes.h (cmake/SystemMacros.cmake), so
// each stays one line `inline constexpr TYPE NAME = ...;`. The public headers set their own few
// aside with negauth/detail/HideStatusMacros.h and its Restore pair.
#include "platform/HideSystemMacros.h"

namespace negauth::platform {

using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using USHORT = std::uint16_t;
using BOOL = std::int32_t;
using SIZE_T = std::size_t;
// UTF-16 code unit; wchar_t is 32 bits wide outside Windows.
using WCHAR = char16_t;
using PSID = void*;

struct TimeStamp {
    ULONG LowPart;
    LONG HighPart;
};

struct SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};

struct SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    SecBuffer* pBuffers;
};

struct SEC_WINNT_AUTH_IDENTITY_W {
    WCHAR* User;
    ULONG UserLength;
    WCHAR* Domain;
    ULONG DomainLength;
    WCHAR* Password;
    ULONG PasswordLength;
    ULONG Flags;
};

// The extended identity record (SEC_WINNT_AUTH_IDENTITY_VERSION in Version): the same texts, and
// a package list that limits what Negotiate may use, e.g. u"Kerberos", u"NTLM", u"!NTLM". A
// record without a user name names no account: the caller's own credentials, limited so.
struct SEC_WINNT_AUTH_IDENTITY_EXW {
    ULONG Version;
    ULONG Length;  // sizeof(SEC_WINNT_AUTH_IDENTITY_EXW)
    WCHAR* User;
    ULONG UserLength;
    WCHAR* Domain;
    ULONG DomainLength;
    WCHAR* Password;
    ULONG PasswordLength;
    ULONG Flags;
    WCHAR* PackageList;
    ULONG PackageListLength;
};

// Channel bindings as an input descriptor carries them (a SECBUFFER_CHANNEL_BINDINGS buffer): the
// record, then the data its offsets point at, in one block. Only the application data is used
// by TLS bindings (RFC 5929); the addresses stay zero.
struct SEC_CHANNEL_BINDINGS {
    ULONG dwInitiatorAddrType;
    ULONG cbInitiatorLength;
    ULONG dwInitiatorOffset;
    ULONG dwAcceptorAddrType;
    ULONG cbAcceptorLength;
    ULONG dwAcceptorOffset;
    ULONG cbApplicationDataLength;
    ULONG dwApplicationDataOffset;
};

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

// The groups of a token: GroupCount records (the array runs on past its declared one), their SIDs
// after them in the same buffer.
struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};

enum TOKEN_INFORMATION_CLASS : std::int32_t { TokenUser = 1, TokenGroups = 2 };

enum SID_NAME_USE : std::int32_t {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
};

// Security statuses besides those of negauth/PlatformTypes.h.
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090301);
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION =
    static_cast<SECURITY_STATUS>(0x80090302);
inline constexpr SECURITY_STATUS SEC_E_TARGET_UNKNOWN = static_cast<SECURITY_STATUS>(0x80090303);
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<SECURITY_STATUS>(0x80090304);
inline constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<SECURITY_STATUS>(0x80090305);
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<SECURITY_STATUS>(0x80090308);
inline constexpr SECURITY_STATUS SEC_E_NO_IMPERSONATION = static_cast<SECURITY_STATUS>(0x8009030B);
inline constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<SECURITY_STATUS>(0x8009030C);
inline constexpr SECURITY_STATUS SEC_E_UNKNOWN_CREDENTIALS =
    static_cast<SECURITY_STATUS>(0x8009030D);
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<SECURITY_STATUS>(0x8009030E);
inline constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = static_cast<SECURITY_STATUS>(0x8009030F);
inline constexpr SECURITY_STATUS SEC_E_NO_AUTHENTICATING_AUTHORITY =
    static_cast<SECURITY_STATUS>(0x80090311);
inline constexpr SECURITY_STATUS SEC_E_CONTEXT_EXPIRED = static_cast<SECURITY_STATUS>(0x80090317);
inline constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE =
    static_cast<SECURITY_STATUS>(0x80090318);
inline constexpr SECURITY_STATUS SEC_E_WRONG_PRINCIPAL = static_cast<SECURITY_STATUS>(0x80090322);
inline constexpr SECURITY_STATUS SEC_E_DELEGATION_POLICY = static_cast<SECURITY_STATUS>(0x8009035E);
inline constexpr SECURITY_STATUS SEC_E_TIME_SKEW = static_cast<SECURITY_STATUS>(0x80090324);
inline constexpr SECURITY_STATUS SEC_E_MUTUAL_AUTH_FAILED =
    static_cast<SECURITY_STATUS>(0x80090363);
inline constexpr SECURITY_STATUS SEC_E_OUT_OF_SEQUENCE = static_cast<SECURITY_STATUS>(0x80090310);
inline constexpr SECURITY_STATUS SEC_E_QOP_NOT_SUPPORTED = static_cast<SECURITY_STATUS>(0x8009030A);
inline constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<SECURITY_STATUS>(0x80090321);
inline constexpr SECURITY_STATUS SEC_E_BAD_BINDINGS = static_cast<SECURITY_STATUS>(0x80090346);
inline constexpr SECURITY_STATUS SEC_E_INVALID_PARAMETER = static_cast<SECURITY_STATUS>(0x8009035D);
inline constexpr SECURITY_STATUS SEC_E_NO_KERB_KEY = static_cast<SECURITY_STATUS>(0x80090348);

// Credential use, buffers, data representation, context requirements.
inline constexpr ULONG SECPKG_CRED_INBOUND = 1;
inline constexpr ULONG SECPKG_CRED_OUTBOUND = 2;
inline constexpr ULONG SECPKG_CRED_BOTH = 3;
inline constexpr ULONG SECBUFFER_VERSION = 0;
inline constexpr ULONG SECBUFFER_TOKEN = 2;
inline constexpr ULONG SECBUFFER_CHANNEL_BINDINGS = 14;
inline constexpr ULONG SECURITY_NATIVE_DREP = 0x10;
inline constexpr ULONG ISC_REQ_DELEGATE = 0x1;
inline constexpr ULONG ISC_REQ_MUTUAL_AUTH = 0x2;
inline constexpr ULONG ISC_REQ_REPLAY_DETECT = 0x4;
inline constexpr ULONG ISC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr ULONG ISC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr ULONG ISC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr ULONG ISC_REQ_CONNECTION = 0x800;
inline constexpr ULONG ISC_REQ_INTEGRITY = 0x10000;
// The library's own context requirement, in a bit Windows leaves unused: delegate only to a
// service the KDC marks ok-as-delegate. The POSIX backend asks GSS-API's GSS_C_DELEG_POLICY_FLAG;
// the Windows backend asks ISC_REQ_DELEGATE, which Windows' Kerberos honours only for such a
// service anyway.
inline constexpr ULONG NEGAUTH_ISC_REQ_DELEGATE_POLICY = 0x10000000;
inline constexpr ULONG ISC_RET_DELEGATE = 0x1;
inline constexpr ULONG ISC_RET_MUTUAL_AUTH = 0x2;
inline constexpr ULONG ISC_RET_REPLAY_DETECT = 0x4;
inline constexpr ULONG ISC_RET_SEQUENCE_DETECT = 0x8;
inline constexpr ULONG ISC_RET_CONFIDENTIALITY = 0x10;
inline constexpr ULONG ISC_RET_ALLOCATED_MEMORY = 0x100;
inline constexpr ULONG ISC_RET_INTEGRITY = 0x10000;
inline constexpr ULONG ASC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr ULONG ASC_RET_DELEGATE = 0x1;
inline constexpr ULONG ASC_RET_MUTUAL_AUTH = 0x2;
inline constexpr ULONG ASC_RET_REPLAY_DETECT = 0x4;
inline constexpr ULONG ASC_RET_SEQUENCE_DETECT = 0x8;
inline constexpr ULONG ASC_RET_CONFIDENTIALITY = 0x10;
inline constexpr ULONG ASC_RET_ALLOCATED_MEMORY = 0x100;
inline constexpr ULONG ASC_RET_INTEGRITY = 0x20000;
inline constexpr ULONG SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;
inline constexpr ULONG SEC_WINNT_AUTH_IDENTITY_VERSION = 0x200;

// Local heap.
inline constexpr UINT LMEM_FIXED = 0x0;
inline constexpr UINT LMEM_ZEROINIT = 0x40;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Logon.
inline constexpr DWORD LOGON32_LOGON_NETWORK = 3;
inline constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// Last-error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_LOGON_FAILURE = 1326;
inline constexpr DWORD ERROR_ACCOUNT_RESTRICTION = 1327;
inline constexpr DWORD ERROR_INVALID_LOGON_HOURS = 1328;
inline constexpr DWORD ERROR_PASSWORD_EXPIRED = 1330;
inline constexpr DWORD ERROR_ACCOUNT_DISABLED = 1331;
inline constexpr DWORD ERROR_NONE_MAPPED = 1332;
inline constexpr DWORD ERROR_INVALID_SID = 1337;
inline constexpr DWORD ERROR_NO_LOGON_SERVERS = 1311;
inline constexpr DWORD ERROR_ACCOUNT_EXPIRED = 1793;
inline constexpr DWORD ERROR_PASSWORD_MUST_CHANGE = 1907;
inline constexpr DWORD ERROR_ACCOUNT_LOCKED_OUT = 1909;

// The largest SID: revision, count, authority and fifteen sub-authorities.
inline constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

// A security package as QueryContextAttributesW describes it; the package allocates the record
// and its texts in one block, which FreeContextBuffer releases.
struct SecPkgInfoW {
    ULONG fCapabilities;
    USHORT wVersion;
    USHORT wRPCID;
    ULONG cbMaxToken;
    WCHAR* Name;
    WCHAR* Comment;
};

// SECPKG_ATTR_NEGOTIATION_INFO: the package the Negotiate exchange chose, and how far it is.
struct SecPkgContext_NegotiationInfoW {
    SecPkgInfoW* PackageInfo;
    ULONG NegotiationState;
};

inline constexpr ULONG SECPKG_ATTR_NEGOTIATION_INFO = 12;

// SECPKG_ATTR_LIFESPAN: when the context's authentication began and when it expires (for an
// inbound Kerberos context, the client's ticket), in 100 ns units since 1601. Windows' time
// stamps are 64-bit integers, so the record is aligned as one.
struct alignas(8) SecPkgContext_Lifespan {
    TimeStamp tsStart;
    TimeStamp tsExpiry;
};

inline constexpr ULONG SECPKG_ATTR_LIFESPAN = 2;
inline constexpr ULONG SECPKG_NEGOTIATION_COMPLETE = 0;
inline constexpr ULONG SECPKG_NEGOTIATION_OPTIMISTIC = 1;
inline constexpr ULONG SECPKG_NEGOTIATION_IN_PROGRESS = 2;

// What the platform's own services answered in a call (GetLastStatusDetail). This record is the
// library's own, not a Windows one: which service answered, its codes, the mechanism involved
// and its message for them.
inline constexpr ULONG NATIVE_SOURCE_NONE = 0;     // no call of the services has been made
inline constexpr ULONG NATIVE_SOURCE_BACKEND = 1;  // the backend answered without asking them
inline constexpr ULONG NATIVE_SOURCE_SSPI = 2;     // the Windows security packages
inline constexpr ULONG NATIVE_SOURCE_WIN32 = 3;    // a Windows logon, by its last-error code
inline constexpr ULONG NATIVE_SOURCE_GSSAPI = 4;
inline constexpr ULONG NATIVE_SOURCE_PAM = 5;

inline constexpr ULONG NATIVE_MECHANISM_NONE = 0;  // none involved, or not known
inline constexpr ULONG NATIVE_MECHANISM_KERBEROS = 1;
inline constexpr ULONG NATIVE_MECHANISM_NTLM = 2;
inline constexpr ULONG NATIVE_MECHANISM_OTHER = 3;

// Code units of the message, its terminating NUL included.
inline constexpr ULONG NATIVE_DETAIL_MESSAGE_CAPACITY = 512;

struct NATIVE_STATUS_DETAIL {
    ULONG Source;                    // NATIVE_SOURCE_*
    SECURITY_STATUS SecurityStatus;  // the status a security call returned
    DWORD LogonError;                // the last-error code a failed logon left
    ULONG GssMajor;                  // GSS-API's major and minor status
    ULONG GssMinor;
    LONG PamResult;   // the result of the PAM step that decided
    ULONG Mechanism;  // NATIVE_MECHANISM_*
    // Nonzero when the codes say that credentials (a ticket) have expired: Windows' statuses
    // have no word for it, so the initiator's expired ticket is SEC_E_NO_CREDENTIALS.
    ULONG CredentialsExpired;
    WCHAR Message[NATIVE_DETAIL_MESSAGE_CAPACITY];  // NUL-terminated, cut to fit
};

// The library's own pAuthData record, not a Windows one: Windows' extended identity record (its
// package list) and, for an acceptor, the keytab the service's keys come from. The library hands
// the seam an extended record only inside this one, so that a backend tells the records apart by
// this record's tag alone: a plain identity record begins with its user name's pointer, and a
// pointer can equal any pair of words (the extended record's version and length among them), but
// never the tag, which is odd and below 0x10000: no system maps its first 64 KiB to a process,
// and a UTF-16 name lies at an even address. The tag fills the first pointer-sized word, so that
// holds on 32 and 64 bits alike.
//
// The POSIX backend makes the keytab Kerberos' acceptor identity for the credential's
// acquisitions alone (the process environment is not touched) and, for a credential that may use
// Kerberos, refuses to acquire one whose keytab holds no key for the service (SEC_E_NO_KERB_KEY).
// The Windows backend hands Identity to the system and refuses a keytab: Windows keeps service
// keys in its own account database.
inline constexpr std::uintptr_t NEGAUTH_AUTH_DATA_TAG = 0x4E41;

struct NEGAUTH_AUTH_DATA {
    std::uintptr_t Tag;  // NEGAUTH_AUTH_DATA_TAG
    ULONG Length;        // sizeof(NEGAUTH_AUTH_DATA)
    SEC_WINNT_AUTH_IDENTITY_EXW* Identity;
    WCHAR* Keytab;  // a file path; null (and length 0) for the default keytab
    ULONG KeytabLength;
    ULONG Flags;  // NEGAUTH_ACCEPTOR_*
};

// The library's own pAuthData record for an outbound credential, not a Windows one: Windows'
// extended identity record (its package list, no user), and where the client's own tickets come
// from: a ticket cache, a client keytab (from which Kerberos gets tickets itself), or the
// credential a client delegated to a complete inbound context (a forwarded ticket-granting
// ticket), so that the upstream sees that client. The POSIX backend acquires from them with
// gss_acquire_cred_from, and shares a delegated credential with the context, which keeps it as
// long as the context or any credential made from it lives. The Windows backend refuses the
// record: there, a delegated client is reached by impersonating its context. Its tag, like
// NEGAUTH_AUTH_DATA's, is odd and below 0x10000, so no identity record's first pointer equals it.
inline constexpr std::uintptr_t NEGAUTH_INITIATOR_AUTH_DATA_TAG = 0x4E43;

struct NEGAUTH_INITIATOR_AUTH_DATA {
    std::uintptr_t Tag;                     // NEGAUTH_INITIATOR_AUTH_DATA_TAG
    ULONG Length;                           // sizeof(NEGAUTH_INITIATOR_AUTH_DATA)
    SEC_WINNT_AUTH_IDENTITY_EXW* Identity;  // its package list; null for every package
    WCHAR* TicketCache;                     // e.g. "FILE:/run/app/ccache"; null for none
    ULONG TicketCacheLength;
    WCHAR* ClientKeytab;  // a file path; null for none
    ULONG ClientKeytabLength;
    CtxtHandle* DelegatedFrom;  // null for none; then neither text may be given
};

// The library checks every accepted Kerberos authenticator against a replay store of its own, so
// the platform's own replay cache may be skipped. The POSIX backend then gives Kerberos no
// replay cache ("none:") and the keys from a copy of the keytab in memory, which it renews when
// the file changes; the Windows backend keeps the system's cache, which it cannot turn off.
inline constexpr ULONG NEGAUTH_ACCEPTOR_REPLAY_GUARDED = 0x1;
// The service may sign in upstream as its clients by constrained delegation (S4U2Proxy): the
// POSIX backend acquires the Kerberos credential for both uses from the keytab, with a ticket
// cache in memory of the credential's own, so that every accepted Kerberos context holds a proxy
// credential over its client's ticket, which NEGAUTH_INITIATOR_AUTH_DATA's DelegatedFrom then
// names as it names a forwarded ticket. Kerberos inside SPNEGO only. The Windows backend refuses
// it: there, a service reaches an upstream as its client by impersonating the client's context.
inline constexpr ULONG NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION = 0x2;

// The library's own context attribute, not a Windows one: how the client's channel bindings
// compared with those of the acceptor's input, answered in a SEC_CHANNEL_BINDINGS_RESULT (whose
// flags are those Windows defines for its own record of that name). The POSIX backend learns it
// from GSS-API's GSS_C_CHANNEL_BOUND_FLAG; the Windows backend cannot tell and answers
// SEC_E_UNSUPPORTED_FUNCTION.
inline constexpr ULONG NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT = 0x4E410001;

struct SEC_CHANNEL_BINDINGS_RESULT {
    ULONG flags;
};

// The library's own context attribute: what a complete inbound context says of its client beyond
// the token's account, in a NEGAUTH_CONTEXT_NAMES whose texts live in one block the caller
// releases with FreeContextBuffer(Principal), as Windows hands out SecPkgContext_NamesW. The POSIX
// backend answers it from GSS-API (the peer's displayed name, gss_localname); the Windows backend
// answers SEC_E_UNSUPPORTED_FUNCTION.
inline constexpr ULONG NEGAUTH_ATTR_CONTEXT_NAMES = 0x4E410002;

struct NEGAUTH_CONTEXT_NAMES {
    // The client's principal as its mechanism names it ("user@REALM"; NTLM: "user@DOMAIN").
    WCHAR* Principal;
    // The local account the platform maps the client to; empty when none.
    WCHAR* LocalName;
};

inline constexpr ULONG SEC_CHANNEL_BINDINGS_RESULT_ABSENT = 0x2;  // the client bound none
inline constexpr ULONG SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED = 0x10;

}  // namespace negauth::platform

#include "platform/RestoreSystemMacros.h"
