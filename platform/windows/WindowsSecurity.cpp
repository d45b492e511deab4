// The seam's security support provider calls, forwarded to Secur32.
#include "platform/windows/LastStatus.h"

#include <cstring>

namespace negauth::platform {

using windows::AsSystem;
using windows::AsSystemText;
using windows::MechanismOf;
using windows::NoteSecurityCall;
using windows::SystemUlong;

namespace {

// The system's TimeStamp is a LARGE_INTEGER, aligned to 8 where the seam's record is aligned to
// 4, so the expiry travels through a local of the system's own type and back; a call that does
// not write it leaves the caller's value as it was.
class ExpiryCopy {
public:
    explicit ExpiryCopy(TimeStamp* ours) : ours_(ours) {
        if (ours_ != nullptr) {
            system_.u.LowPart = ours_->LowPart;
            system_.u.HighPart = ours_->HighPart;
        }
    }
    ExpiryCopy(const ExpiryCopy&) = delete;
    ExpiryCopy& operator=(const ExpiryCopy&) = delete;
    ~ExpiryCopy() {
        if (ours_ != nullptr) {
            ours_->LowPart = system_.u.LowPart;
            ours_->HighPart = system_.u.HighPart;
        }
    }
    ::TimeStamp* System() { return ours_ != nullptr ? &system_ : nullptr; }

private:
    TimeStamp* ours_;
    ::TimeStamp system_{};
};

// The context a leg worked on: the one it created, or the one it continued.
::CtxtHandle* LegContext(CtxtHandle* existing, CtxtHandle* created) {
    if (created != nullptr && !(created->dwLower == 0 && created->dwUpper == 0)) {
        return AsSystem<::CtxtHandle>(created);
    }
    return AsSystem<::CtxtHandle>(existing);
}

}  // namespace

SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR* pszPrincipal, const WCHAR* pszPackage,
                                          ULONG fCredentialUse, void* pvLogonId, void* pAuthData,
                                          void* pGetKeyFn, void* pvGetKeyArgument,
                                          CredHandle* phCredential, TimeStamp* ptsExpiry) {
    // The library's record is not the system's: its identity record goes on, and a keytab has
    // no meaning here, where the service's keys are the account database's. Its tag is no
    // pointer, so a plain identity record is never taken for it (NEGAUTH_AUTH_DATA).
    std::uintptr_t tag = 0;
    if (pAuthData != nullptr) {
        std::memcpy(&tag, pAuthData, sizeof tag);
    }
    if (tag == NEGAUTH_INITIATOR_AUTH_DATA_TAG) {
        return NoteSecurityCall(SEC_E_UNSUPPORTED_FUNCTION, NATIVE_MECHANISM_NONE);
    }
    if (tag == NEGAUTH_AUTH_DATA_TAG) {
        const auto* record = static_cast<const NEGAUTH_AUTH_DATA*>(pAuthData);
        if (record->Length != sizeof *record) {
            return NoteSecurityCall(SEC_E_INVALID_PARAMETER, NATIVE_MECHANISM_NONE);
        }
        if (record->KeytabLength != 0 ||
            (record->Flags & NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION) != 0) {
            return NoteSecurityCall(SEC_E_UNSUPPORTED_FUNCTION, NATIVE_MECHANISM_NONE);
        }
        pAuthData = record->Identity;
    }
    ExpiryCopy expiry(ptsExpiry);
    return NoteSecurityCall(
        ::AcquireCredentialsHandleW(AsSystemText(pszPrincipal), AsSystemText(pszPackage),
                                    fCredentialUse, pvLogonId, pAuthData,
                                    reinterpret_cast<SEC_GET_KEY_FN>(pGetKeyFn), pvGetKeyArgument,
                                    AsSystem<::CredHandle>(phCredential), expiry.System()),
        NATIVE_MECHANISM_NONE);
}

SECURITY_STATUS AcceptSecurityContext(CredHandle* phCredential, CtxtHandle* phContext,
                                      SecBufferDesc* pInput, ULONG fContextReq, ULONG TargetDataRep,
                                      CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                      ULONG* pfContextAttr, TimeStamp* ptsExpiry) {
    ExpiryCopy expiry(ptsExpiry);
    const SECURITY_STATUS status = ::AcceptSecurityContext(
        AsSystem<::CredHandle>(phCredential), AsSystem<::CtxtHandle>(phContext),
        AsSystem<::SecBufferDesc>(pInput), fContextReq, TargetDataRep,
        AsSystem<::CtxtHandle>(phNewContext), AsSystem<::SecBufferDesc>(pOutput),
        AsSystem<SystemUlong>(pfContextAttr), expiry.System());
    return NoteSecurityCall(status, MechanismOf(LegContext(phContext, phNewContext)));
}

SECURITY_STATUS InitializeSecurityContextW(CredHandle* phCredential, CtxtHandle* phContext,
                                           const WCHAR* pszTargetName, ULONG fContextReq,
                                           ULONG Reserved1, ULONG TargetDataRep,
                                           SecBufferDesc* pInput, ULONG Reserved2,
                                           CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                           ULONG* pfContextAttr, TimeStamp* ptsExpiry) {
    // Windows' Kerberos delegates only to a service whose ticket is ok-as-delegate, whatever is
    // asked: the policy request is ISC_REQ_DELEGATE there.
    if ((fContextReq & NEGAUTH_ISC_REQ_DELEGATE_POLICY) != 0) {
        fContextReq = (fContextReq & ~NEGAUTH_ISC_REQ_DELEGATE_POLICY) | ISC_REQ_DELEGATE;
    }
    ExpiryCopy expiry(ptsExpiry);
    const SECURITY_STATUS status = ::InitializeSecurityContextW(
        AsSystem<::CredHandle>(phCredential), AsSystem<::CtxtHandle>(phContext),
        AsSystemText(pszTargetName), fContextReq, Reserved1, TargetDataRep,
        AsSystem<::SecBufferDesc>(pInput), Reserved2, AsSystem<::CtxtHandle>(phNewContext),
        AsSystem<::SecBufferDesc>(pOutput), AsSystem<SystemUlong>(pfContextAttr), expiry.System());
    return NoteSecurityCall(status, MechanismOf(LegContext(phContext, phNewContext)));
}

SECURITY_STATUS CompleteAuthToken(CtxtHandle* phContext, SecBufferDesc* pToken) {
    const SECURITY_STATUS status =
        ::CompleteAuthToken(AsSystem<::CtxtHandle>(phContext), AsSystem<::SecBufferDesc>(pToken));
    return NoteSecurityCall(status, MechanismOf(AsSystem<::CtxtHandle>(phContext)));
}

SECURITY_STATUS QuerySecurityContextToken(CtxtHandle* phContext, HANDLE* Token) {
    const SECURITY_STATUS status =
        ::QuerySecurityContextToken(AsSystem<::CtxtHandle>(phContext), Token);
    return NoteSecurityCall(status, MechanismOf(AsSystem<::CtxtHandle>(phContext)));
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* phContext) {
    return ::DeleteSecurityContext(AsSystem<::CtxtHandle>(phContext));
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* phCredential) {
    return ::FreeCredentialsHandle(AsSystem<::CredHandle>(phCredential));
}

SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer) {
    return ::FreeContextBuffer(pvContextBuffer);
}

SECURITY_STATUS QueryContextAttributesW(CtxtHandle* phContext, ULONG ulAttribute, void* pBuffer) {
    // Windows checks the bindings it is given, but does not tell whether the client sent any.
    // Nor does it keep a local name apart from the token's account.
    if (ulAttribute == NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT ||
        ulAttribute == NEGAUTH_ATTR_CONTEXT_NAMES) {
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
    return ::QueryContextAttributesW(AsSystem<::CtxtHandle>(phContext), ulAttribute, pBuffer);
}

}  // namespace negauth::platform
