#include "harness/faults/SeamInterposer.h"

#include <atomic>

#include "harness/faults/AllocationFaults.h"
#include "platform/Platform.h"

namespace negauth::testing {
namespace {

std::atomic<std::int64_t> g_backendAllocations{0};
thread_local int t_depth = 0;

// The extent of one backend call: what AllocationFaults counted meanwhile is the backend's.
// Counting is per process, so the share is exact while one thread is counted at a time.
class BackendCall {
public:
    BackendCall() : start_(t_depth++ == 0 ? AllocationFaults::Counted() : 0) {}
    ~BackendCall() {
        if (--t_depth == 0) {
            g_backendAllocations += AllocationFaults::Counted() - start_;
        }
    }
    BackendCall(const BackendCall&) = delete;
    BackendCall& operator=(const BackendCall&) = delete;

private:
    std::int64_t start_;
};

}  // namespace

std::int64_t SeamInterposer::BackendAllocations() {
    return g_backendAllocations;
}

void SeamInterposer::ResetBackendAllocations() {
    g_backendAllocations = 0;
}

}  // namespace negauth::testing

using namespace negauth::platform;
using negauth::testing::AllocationFaults;
using negauth::testing::BackendCall;

// NEGAUTH_INTERPOSE(result, mangled name, parameters, arguments): the wrapper the linker puts in
// place of the seam function of that mangled name, which it still reaches as __real_<name>.
// A name that matches no function of the seam leaves __real_<name> unresolved and fails the link.
#define NEGAUTH_INTERPOSE(Result, Mangled, Parameters, Arguments) \
    extern "C" Result __real_##Mangled Parameters;                \
    extern "C" Result __wrap_##Mangled Parameters {               \
        const BackendCall call;                                   \
        return __real_##Mangled Arguments;                        \
    }

NEGAUTH_INTERPOSE(
    SECURITY_STATUS,
    _ZN7negauth8platform25AcquireCredentialsHandleWEPKDsS2_jPvS3_S3_S3_PNS0_9SecHandleEPNS0_9TimeStampE,
    (const WCHAR* principal, const WCHAR* package, ULONG use, void* logonId, void* authData,
     void* getKey, void* getKeyArgument, CredHandle* credential, TimeStamp* expiry),
    (principal, package, use, logonId, authData, getKey, getKeyArgument, credential, expiry))
NEGAUTH_INTERPOSE(
    SECURITY_STATUS,
    _ZN7negauth8platform21AcceptSecurityContextEPNS0_9SecHandleES2_PNS0_13SecBufferDescEjjS2_S4_PjPNS0_9TimeStampE,
    (CredHandle * credential, CtxtHandle* context, SecBufferDesc* input, ULONG requirements,
     ULONG representation, CtxtHandle* newContext, SecBufferDesc* output, ULONG* attributes,
     TimeStamp* expiry),
    (credential, context, input, requirements, representation, newContext, output, attributes,
     expiry))
NEGAUTH_INTERPOSE(
    SECURITY_STATUS,
    _ZN7negauth8platform26InitializeSecurityContextWEPNS0_9SecHandleES2_PKDsjjjPNS0_13SecBufferDescEjS2_S6_PjPNS0_9TimeStampE,
    (CredHandle * credential, CtxtHandle* context, const WCHAR* target, ULONG requirements,
     ULONG reserved1, ULONG representation, SecBufferDesc* input, ULONG reserved2,
     CtxtHandle* newContext, SecBufferDesc* output, ULONG* attributes, TimeStamp* expiry),
    (credential, context, target, requirements, reserved1, representation, input, reserved2,
     newContext, output, attributes, expiry))
NEGAUTH_INTERPOSE(SECURITY_STATUS,
                  _ZN7negauth8platform17CompleteAuthTokenEPNS0_9SecHandleEPNS0_13SecBufferDescE,
                  (CtxtHandle * context, SecBufferDesc* token), (context, token))
NEGAUTH_INTERPOSE(SECURITY_STATUS,
                  _ZN7negauth8platform25QuerySecurityContextTokenEPNS0_9SecHandleEPPv,
                  (CtxtHandle * context, HANDLE* token), (context, token))
NEGAUTH_INTERPOSE(SECURITY_STATUS, _ZN7negauth8platform21DeleteSecurityContextEPNS0_9SecHandleE,
                  (CtxtHandle * context), (context))
NEGAUTH_INTERPOSE(SECURITY_STATUS, _ZN7negauth8platform21FreeCredentialsHandleEPNS0_9SecHandleE,
                  (CredHandle * credential), (credential))
NEGAUTH_INTERPOSE(SECURITY_STATUS, _ZN7negauth8platform17FreeContextBufferEPv, (void* buffer),
                  (buffer))
NEGAUTH_INTERPOSE(SECURITY_STATUS,
                  _ZN7negauth8platform23QueryContextAttributesWEPNS0_9SecHandleEjPv,
                  (CtxtHandle * context, ULONG attribute, void* buffer),
                  (context, attribute, buffer))
NEGAUTH_INTERPOSE(void, _ZN7negauth8platform19GetLastStatusDetailEPNS0_20NATIVE_STATUS_DETAILE,
                  (NATIVE_STATUS_DETAIL * detail), (detail))
NEGAUTH_INTERPOSE(BOOL, _ZN7negauth8platform10LogonUserWEPKDsS2_S2_jjPPv,
                  (const WCHAR* user, const WCHAR* domain, const WCHAR* password, DWORD type,
                   DWORD provider, HANDLE* token),
                  (user, domain, password, type, provider, token))
NEGAUTH_INTERPOSE(BOOL,
                  _ZN7negauth8platform19GetTokenInformationEPvNS0_23TOKEN_INFORMATION_CLASSES1_jPj,
                  (HANDLE token, TOKEN_INFORMATION_CLASS kind, void* information, DWORD length,
                   DWORD* returnLength),
                  (token, kind, information, length, returnLength))
NEGAUTH_INTERPOSE(BOOL, _ZN7negauth8platform10IsValidSidEPv, (PSID sid), (sid))
NEGAUTH_INTERPOSE(DWORD, _ZN7negauth8platform12GetLengthSidEPv, (PSID sid), (sid))
NEGAUTH_INTERPOSE(BOOL, _ZN7negauth8platform7CopySidEjPvS1_,
                  (DWORD length, PSID destination, PSID source), (length, destination, source))
NEGAUTH_INTERPOSE(BOOL,
                  _ZN7negauth8platform17LookupAccountSidWEPKDsPvPDsPjS4_S5_PNS0_12SID_NAME_USEE,
                  (const WCHAR* system, PSID sid, WCHAR* name, DWORD* nameLength, WCHAR* domain,
                   DWORD* domainLength, SID_NAME_USE* use),
                  (system, sid, name, nameLength, domain, domainLength, use))
NEGAUTH_INTERPOSE(BOOL, _ZN7negauth8platform11CloseHandleEPv, (HANDLE handle), (handle))

// The library's heap block: counted and failed like operator new, on the caller's side.
extern "C" void* __real__ZN7negauth8platform10LocalAllocEjm(UINT flags, SIZE_T bytes);
extern "C" void* __wrap__ZN7negauth8platform10LocalAllocEjm(UINT flags, SIZE_T bytes) {
    if (AllocationFaults::NextShouldFail()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return __real__ZN7negauth8platform10LocalAllocEjm(flags, bytes);
}
