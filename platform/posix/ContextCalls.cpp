// The calls on a context besides its legs, and the release of output blocks.
#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/Contexts.h"

namespace negauth::platform {

using namespace posix;

SECURITY_STATUS CompleteAuthToken(CtxtHandle* phContext, SecBufferDesc* /*pToken*/) {
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        // GSS-API tokens need no completion step; the backend never asks for one.
        if (FindContext(phContext) == nullptr) {
            ReportOwnFailure(SEC_E_INVALID_HANDLE, "the context handle names no live context");
            return SEC_E_INVALID_HANDLE;
        }
        return SEC_E_OK;
    });
}

SECURITY_STATUS QuerySecurityContextToken(CtxtHandle* phContext, HANDLE* Token) {
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        const auto context = FindContext(phContext);
        if (context == nullptr || Token == nullptr) {
            ReportOwnFailure(SEC_E_INVALID_HANDLE, "the context handle names no live context");
            return SEC_E_INVALID_HANDLE;
        }
        std::lock_guard<std::mutex> lock(context->lock);
        if (!context->inbound || !context->peer || context->pending) {
            ReportOwnFailure(SEC_E_NO_IMPERSONATION,
                             "only a complete inbound exchange has a client to take a token of");
            return SEC_E_NO_IMPERSONATION;
        }
        *Token = IssueToken(*context->peer);
        return SEC_E_OK;
    });
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* phContext) {
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        if (phContext == nullptr ||
            phContext->dwUpper != static_cast<ULONG_PTR>(HandleKind::Context) ||
            TableOf<SecurityContext>().Remove(phContext->dwLower) == nullptr) {
            return SEC_E_INVALID_HANDLE;
        }
        return SEC_E_OK;
    });
}

SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer) {
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        if (pvContextBuffer == nullptr) {
            return SEC_E_OK;
        }
        return ReleaseContextBuffer(pvContextBuffer) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
    });
}

}  // namespace negauth::platform
