// The seam between the authentication classes and the operating system's security, logon and
// account services. Each backend (Windows, POSIX, the scripted test double) is a library that
// defines exactly these functions; the build links one of them. The names, argument order and
// results are the Windows ones, so the classes read like the algorithms they implement; inputs
// that Windows leaves non-const are const here where the callee never writes them.
#pragma once

#include "platform/NativeTypes.h"

namespace negauth::platform {

// Security support provider interface.
SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR* pszPrincipal, const WCHAR* pszPackage,
                                          ULONG fCredentialUse, void* pvLogonId, void* pAuthData,
                                          void* pGetKeyFn, void* pvGetKeyArgument,
                                          CredHandle* phCredential, TimeStamp* ptsExpiry);
// pInput may carry a SECBUFFER_CHANNEL_BINDINGS buffer beside the token;
// AcquireCredentialsHandleW's pAuthData may be SEC_WINNT_AUTH_IDENTITY_W,
// SEC_WINNT_AUTH_IDENTITY_EXW (its package list) or the library's NEGAUTH_ACCEPTOR_AUTH_DATA, told
// apart by their first word as Windows does.
SECURITY_STATUS AcceptSecurityContext(CredHandle* phCredential, CtxtHandle* phContext,
                                      SecBufferDesc* pInput, ULONG fContextReq, ULONG TargetDataRep,
                                      CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                      ULONG* pfContextAttr, TimeStamp* ptsExpiry);
SECURITY_STATUS InitializeSecurityContextW(CredHandle* phCredential, CtxtHandle* phContext,
                                           const WCHAR* pszTargetName, ULONG fContextReq,
                                           ULONG Reserved1, ULONG TargetDataRep,
                                           SecBufferDesc* pInput, ULONG Reserved2,
                                           CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                           ULONG* pfContextAttr, TimeStamp* ptsExpiry);
SECURITY_STATUS CompleteAuthToken(CtxtHandle* phContext, SecBufferDesc* pToken);
SECURITY_STATUS QuerySecurityContextToken(CtxtHandle* phContext, HANDLE* Token);
SECURITY_STATUS DeleteSecurityContext(CtxtHandle* phContext);
SECURITY_STATUS FreeCredentialsHandle(CredHandle* phCredential);
SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer);
// SECPKG_ATTR_NEGOTIATION_INFO: pBuffer is a SecPkgContext_NegotiationInfoW, whose PackageInfo
// block the caller releases with FreeContextBuffer. NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT (the
// library's own, on a complete inbound context): a SEC_CHANNEL_BINDINGS_RESULT.
SECURITY_STATUS QueryContextAttributesW(CtxtHandle* phContext, ULONG ulAttribute, void* pBuffer);

// What the platform itself answered in the calling thread's most recent call of
// AcquireCredentialsHandleW, AcceptSecurityContext, InitializeSecurityContextW,
// CompleteAuthToken, QuerySecurityContextToken or LogonUserW, successful calls included; other
// calls leave it as it was. A thread that has made none of them gets NATIVE_SOURCE_NONE and
// zeros. The message is the platform's own text for its codes; it never holds any byte of a
// token or a password. The library's own function, not a Windows one; it changes nothing, not
// even the thread's last-error code.
void GetLastStatusDetail(NATIVE_STATUS_DETAIL* pDetail);

// Logon and account services.
BOOL LogonUserW(const WCHAR* lpszUsername, const WCHAR* lpszDomain, const WCHAR* lpszPassword,
                DWORD dwLogonType, DWORD dwLogonProvider, HANDLE* phToken);
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         void* TokenInformation, DWORD TokenInformationLength, DWORD* ReturnLength);
BOOL IsValidSid(PSID pSid);
DWORD GetLengthSid(PSID pSid);
BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid);
BOOL LookupAccountSidW(const WCHAR* lpSystemName, PSID Sid, WCHAR* Name, DWORD* cchName,
                       WCHAR* ReferencedDomainName, DWORD* cchReferencedDomainName,
                       SID_NAME_USE* peUse);

// Kernel services.
void* LocalAlloc(UINT uFlags, SIZE_T uBytes);
void* LocalFree(void* hMem);
SIZE_T LocalSize(void* hMem);
LONG InterlockedIncrement(volatile LONG* Addend);
LONG InterlockedDecrement(volatile LONG* Addend);
BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

}  // namespace negauth::platform
