// The calls on a context besides its legs, and the release of output blocks.
#include <algorithm>
#include <new>
#include <string_view>

#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/ContextBuffers.h"
#include "platform/posix/SecurityContext.h"
#include "platform/posix/StatusRecord.h"
#include "platform/posix/Utf.h"

namespace negauth::platform {

using namespace posix;

SECURITY_STATUS CompleteAuthToken(CtxtHandle* phContext, SecBufferDesc* /*pToken*/) {
    const DescribedCall call(NATIVE_SOURCE_BACKEND);
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        // GSS-API tokens need no completion step; the backend never asks for one.
        const auto context = FindContext(phContext);
        if (context == nullptr) {
            ReportOwnFailure(SEC_E_INVALID_HANDLE, "the context handle names no live context");
            return SEC_E_INVALID_HANDLE;
        }
        std::lock_guard<std::mutex> lock(context->lock);
        NoteCallMechanism(context->mechanism);
        return SEC_E_OK;
    });
}

SECURITY_STATUS QuerySecurityContextToken(CtxtHandle* phContext, HANDLE* Token) {
    const DescribedCall call(NATIVE_SOURCE_BACKEND);
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        const auto context = FindContext(phContext);
        if (context == nullptr || Token == nullptr) {
            ReportOwnFailure(SEC_E_INVALID_HANDLE, "the context handle names no live context");
            return SEC_E_INVALID_HANDLE;
        }
        std::lock_guard<std::mutex> lock(context->lock);
        NoteCallMechanism(context->mechanism);
        if (!context->inbound || !context->peer || context->pending) {
            ReportOwnFailure(SEC_E_NO_IMPERSONATION,
                             "only a complete inbound exchange has a client to take a token of");
            return SEC_E_NO_IMPERSONATION;
        }
        *Token = IssueToken(*context->peer, context->peerSids ? &*context->peerSids : nullptr);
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

namespace {

struct PackageDescription {
    std::u16string_view name;
    USHORT rpcId;  // the RPC authentication service Windows gives the package
};

PackageDescription PackageOf(ULONG mechanism) {
    switch (mechanism) {
        case NATIVE_MECHANISM_KERBEROS:
            return {u"Kerberos", 16};
        case NATIVE_MECHANISM_NTLM:
            return {u"NTLM", 10};
        case NATIVE_MECHANISM_OTHER:
            return {u"Other", 0xFFFF};
        default:
            // SPNEGO has not said yet which mechanism it settled on.
            return {u"Negotiate", 9};
    }
}

// NEGAUTH_ATTR_CONTEXT_NAMES: both texts in one block, the principal first.
SECURITY_STATUS AnswerContextNames(SecurityContext& context, void* buffer) {
    std::u16string principal;
    std::u16string localName;
    {
        std::lock_guard<std::mutex> lock(context.lock);
        if (!context.inbound || !context.peer || context.state != ExchangeState::Complete) {
            return SEC_E_INVALID_HANDLE;
        }
        principal = context.peer->domain.empty() ? context.peer->name
                                                 : context.peer->name + u"@" + context.peer->domain;
        localName = FromUtf8(context.localName);
    }
    void* block = AllocateContextBuffer((principal.size() + localName.size() + 2) * sizeof(WCHAR));
    auto* text = static_cast<WCHAR*>(block);
    auto* names = static_cast<NEGAUTH_CONTEXT_NAMES*>(buffer);
    names->Principal = text;
    text = std::copy(principal.begin(), principal.end(), text);
    *text++ = u'\0';
    names->LocalName = text;
    text = std::copy(localName.begin(), localName.end(), text);
    *text = u'\0';
    return SEC_E_OK;
}

}  // namespace

SECURITY_STATUS QueryContextAttributesW(CtxtHandle* phContext, ULONG ulAttribute, void* pBuffer) {
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        const auto context = FindContext(phContext);
        if (context == nullptr) {
            return SEC_E_INVALID_HANDLE;
        }
        if (ulAttribute == NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT && pBuffer != nullptr) {
            std::lock_guard<std::mutex> lock(context->lock);
            if (!context->inbound || context->state != ExchangeState::Complete) {
                return SEC_E_INVALID_HANDLE;
            }
            static_cast<SEC_CHANNEL_BINDINGS_RESULT*>(pBuffer)->flags =
                context->channelBound ? SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED
                                      : SEC_CHANNEL_BINDINGS_RESULT_ABSENT;
            return SEC_E_OK;
        }
        if (ulAttribute == SECPKG_ATTR_LIFESPAN && pBuffer != nullptr) {
            std::lock_guard<std::mutex> lock(context->lock);
            if (!context->expiry) {
                return SEC_E_UNSUPPORTED_FUNCTION;
            }
            *static_cast<SecPkgContext_Lifespan*>(pBuffer) = {{0, 0}, *context->expiry};
            return SEC_E_OK;
        }
        if (ulAttribute == NEGAUTH_ATTR_CONTEXT_NAMES && pBuffer != nullptr) {
            return AnswerContextNames(*context, pBuffer);
        }
        if (ulAttribute != SECPKG_ATTR_NEGOTIATION_INFO || pBuffer == nullptr) {
            return SEC_E_UNSUPPORTED_FUNCTION;
        }
        ULONG mechanism = NATIVE_MECHANISM_NONE;
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(context->lock);
            mechanism = context->mechanism;
            complete = context->state == ExchangeState::Complete;
        }
        // One block, as Windows hands it out: the record with the name behind it, which the
        // caller releases with FreeContextBuffer.
        const PackageDescription package = PackageOf(mechanism);
        void* block =
            AllocateContextBuffer(sizeof(SecPkgInfoW) + (package.name.size() + 1) * sizeof(WCHAR));
        auto* info = new (block) SecPkgInfoW{};
        auto* name = reinterpret_cast<WCHAR*>(info + 1);
        std::copy(package.name.begin(), package.name.end(), name);
        name[package.name.size()] = u'\0';
        info->wVersion = 1;
        info->wRPCID = package.rpcId;
        info->Name = name;
        auto* negotiation = static_cast<SecPkgContext_NegotiationInfoW*>(pBuffer);
        negotiation->PackageInfo = info;
        negotiation->NegotiationState =
            complete ? SECPKG_NEGOTIATION_COMPLETE : SECPKG_NEGOTIATION_IN_PROGRESS;
        return SEC_E_OK;
    });
}

}  // namespace negauth::platform
