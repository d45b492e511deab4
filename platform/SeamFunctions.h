// The seam's functions, once: each is NEGAUTH_SEAM_FUNCTION(result, name, (parameters),
// (arguments)). Platform.h declares them from this list; the test interposer wraps each of them
// (harness/faults/SeamInterposer.cpp). Adding a function here and to every backend is all it
// takes. Included with NEGAUTH_SEAM_FUNCTION defined, inside namespace negauth::platform;
// deliberately without an include guard.
//
// The names, argument order and results are the Windows ones, so the classes read like the
// algorithms they implement; inputs that Windows leaves non-const are const here where the callee
// never writes them.

// Security support provider interface.
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, AcquireCredentialsHandleW,
                      (const WCHAR* pszPrincipal, const WCHAR* pszPackage, ULONG fCredentialUse,
                       void* pvLogonId, void* pAuthData, void* pGetKeyFn, void* pvGetKeyArgument,
                       CredHandle* phCredential, TimeStamp* ptsExpiry),
                      (pszPrincipal, pszPackage, fCredentialUse, pvLogonId, pAuthData, pGetKeyFn,
                       pvGetKeyArgument, phCredential, ptsExpiry))
// pInput may carry a SECBUFFER_CHANNEL_BINDINGS buffer beside the token;
// AcquireCredentialsHandleW's pAuthData may be SEC_WINNT_AUTH_IDENTITY_W or the library's
// NEGAUTH_AUTH_DATA (around an extended record, SEC_WINNT_AUTH_IDENTITY_EXW), told apart by the
// tag that no pointer equals.
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, AcceptSecurityContext,
                      (CredHandle * phCredential, CtxtHandle* phContext, SecBufferDesc* pInput,
                       ULONG fContextReq, ULONG TargetDataRep, CtxtHandle* phNewContext,
                       SecBufferDesc* pOutput, ULONG* pfContextAttr, TimeStamp* ptsExpiry),
                      (phCredential, phContext, pInput, fContextReq, TargetDataRep, phNewContext,
                       pOutput, pfContextAttr, ptsExpiry))
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, InitializeSecurityContextW,
                      (CredHandle * phCredential, CtxtHandle* phContext, const WCHAR* pszTargetName,
                       ULONG fContextReq, ULONG Reserved1, ULONG TargetDataRep,
                       SecBufferDesc* pInput, ULONG Reserved2, CtxtHandle* phNewContext,
                       SecBufferDesc* pOutput, ULONG* pfContextAttr, TimeStamp* ptsExpiry),
                      (phCredential, phContext, pszTargetName, fContextReq, Reserved1,
                       TargetDataRep, pInput, Reserved2, phNewContext, pOutput, pfContextAttr,
                       ptsExpiry))
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, CompleteAuthToken,
                      (CtxtHandle * phContext, SecBufferDesc* pToken), (phContext, pToken))
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, QuerySecurityContextToken,
                      (CtxtHandle * phContext, HANDLE* Token), (phContext, Token))
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, DeleteSecurityContext, (CtxtHandle * phContext), (phContext))
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, FreeCredentialsHandle, (CredHandle * phCredential),
                      (phCredential))
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, FreeContextBuffer, (void* pvContextBuffer),
                      (pvContextBuffer))
// SECPKG_ATTR_NEGOTIATION_INFO: pBuffer is a SecPkgContext_NegotiationInfoW, whose PackageInfo
// block the caller releases with FreeContextBuffer. NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT (the
// library's own, on a complete inbound context): a SEC_CHANNEL_BINDINGS_RESULT.
NEGAUTH_SEAM_FUNCTION(SECURITY_STATUS, QueryContextAttributesW,
                      (CtxtHandle * phContext, ULONG ulAttribute, void* pBuffer),
                      (phContext, ulAttribute, pBuffer))

// What the platform itself answered in the calling thread's most recent call of
// AcquireCredentialsHandleW, AcceptSecurityContext, InitializeSecurityContextW,
// CompleteAuthToken, QuerySecurityContextToken or LogonUserW, successful calls included; other
// calls leave it as it was. A thread that has made none of them gets NATIVE_SOURCE_NONE and
// zeros. The message is the platform's own text for its codes; it never holds any byte of a
// token or a password. The library's own function, not a Windows one; it changes nothing, not
// even the thread's last-error code.
NEGAUTH_SEAM_FUNCTION(void, GetLastStatusDetail, (NATIVE_STATUS_DETAIL * pDetail), (pDetail))

// Logon and account services.
NEGAUTH_SEAM_FUNCTION(BOOL, LogonUserW,
                      (const WCHAR* lpszUsername, const WCHAR* lpszDomain,
                       const WCHAR* lpszPassword, DWORD dwLogonType, DWORD dwLogonProvider,
                       HANDLE* phToken),
                      (lpszUsername, lpszDomain, lpszPassword, dwLogonType, dwLogonProvider,
                       phToken))
NEGAUTH_SEAM_FUNCTION(BOOL, GetTokenInformation,
                      (HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                       void* TokenInformation, DWORD TokenInformationLength, DWORD* ReturnLength),
                      (TokenHandle, TokenInformationClass, TokenInformation, TokenInformationLength,
                       ReturnLength))
NEGAUTH_SEAM_FUNCTION(BOOL, IsValidSid, (PSID pSid), (pSid))
NEGAUTH_SEAM_FUNCTION(DWORD, GetLengthSid, (PSID pSid), (pSid))
NEGAUTH_SEAM_FUNCTION(BOOL, CopySid,
                      (DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid),
                      (nDestinationSidLength, pDestinationSid, pSourceSid))
NEGAUTH_SEAM_FUNCTION(BOOL, LookupAccountSidW,
                      (const WCHAR* lpSystemName, PSID Sid, WCHAR* Name, DWORD* cchName,
                       WCHAR* ReferencedDomainName, DWORD* cchReferencedDomainName,
                       SID_NAME_USE* peUse),
                      (lpSystemName, Sid, Name, cchName, ReferencedDomainName,
                       cchReferencedDomainName, peUse))

// Kernel services.
NEGAUTH_SEAM_FUNCTION(void*, LocalAlloc, (UINT uFlags, SIZE_T uBytes), (uFlags, uBytes))
NEGAUTH_SEAM_FUNCTION(void*, LocalFree, (void* hMem), (hMem))
NEGAUTH_SEAM_FUNCTION(SIZE_T, LocalSize, (void* hMem), (hMem))
NEGAUTH_SEAM_FUNCTION(LONG, InterlockedIncrement, (volatile LONG * Addend), (Addend))
NEGAUTH_SEAM_FUNCTION(LONG, InterlockedDecrement, (volatile LONG * Addend), (Addend))
NEGAUTH_SEAM_FUNCTION(BOOL, CloseHandle, (HANDLE hObject), (hObject))
NEGAUTH_SEAM_FUNCTION(DWORD, GetLastError, (), ())
NEGAUTH_SEAM_FUNCTION(void, SetLastError, (DWORD dwErrCode), (dwErrCode))
