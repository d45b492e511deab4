#include <negauth/NegotiateAuthenticator.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/AcceptorBinding.h"
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/Base64Utf8.h"
#include "auth/classes/LocalMemory.h"
#include "auth/classes/StatusCategories.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

CredHandle g_credHandle = {0, 0};

namespace {

// Every read and write the library makes of g_credHandle holds this lock, so that a leg sees
// either the empty record or the whole one, however initialisations and legs interleave. It is
// held only to copy the two words, never across a call of the security services.
std::mutex g_credHandleLock;

CredHandle AcceptorCredential() {
    std::lock_guard<std::mutex> lock(g_credHandleLock);
    return g_credHandle;
}

constexpr std::int32_t kInitialBufferSize = 3000;
constexpr WCHAR kPackageName[] = u"Negotiate";
constexpr DWORD kAccountNameCapacity = 32;

SecBufferDesc SingleTokenDescriptor(SecBuffer& buffer) {
    return {SECBUFFER_VERSION, 1, &buffer};
}

// Twice the size, or the size itself when twice would not fit: such a request is then no
// larger than the buffer and leaves it as it is.
std::int32_t DoubledSize(std::int32_t size) {
    return size > std::numeric_limits<std::int32_t>::max() / 2 ? size : size * 2;
}

// The account name and domain of a SID, as far as the lookups have found them.
struct AccountNames {
    std::u16string name;
    std::u16string domain;
};

// Texts taken from the lookup's buffers, up to the first NUL within what was handed out.
std::u16string FromNativeBuffer(const std::u16string& buffer) {
    return std::u16string(buffer.c_str(), std::char_traits<char16_t>::length(buffer.c_str()));
}

// One account lookup on the local machine. Success renews both names; no mapping empties both;
// a buffer that was too small is resized once to the reported lengths, and a failure of that
// second try is raised. Any other failure leaves the names as they were.
void LookupAccount(PSID sid, AccountNames& names) {
    std::u16string nameBuffer(kAccountNameCapacity, u'\0');
    std::u16string domainBuffer(kAccountNameCapacity, u'\0');
    DWORD nameLength = kAccountNameCapacity;
    DWORD domainLength = kAccountNameCapacity;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(u"", sid, nameBuffer.data(), &nameLength, domainBuffer.data(),
                           &domainLength, &use)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NONE_MAPPED) {
            names = {};
            return;
        }
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return;
        }
        nameBuffer.assign(nameLength, u'\0');
        domainBuffer.assign(domainLength, u'\0');
        if (!LookupAccountSidW(u"", sid, nameBuffer.data(), &nameLength, domainBuffer.data(),
                               &domainLength, &use)) {
            throw IdentityError("the client's account could not be looked up");
        }
    }
    names.name = FromNativeBuffer(nameBuffer);
    names.domain = FromNativeBuffer(domainBuffer);
}

}  // namespace

NegotiateAuthenticator::NegotiateAuthenticator()
    : pContextHandle(nullptr), pDataBuffer(nullptr), nBufferSize(0), hToken(nullptr) {
    AllocateDataBuffer(kInitialBufferSize);
}

NegotiateAuthenticator::~NegotiateAuthenticator() {
    UnInit();
}

// The credential is acquired into a record of this call's own and published once it is whole.
// Threads that find no credential at the same time each acquire one; the first to publish keeps
// its own, and the others release theirs, so the process holds exactly one.
std::int32_t NegotiateAuthenticator::InitializeAuthenticator() {
    if (!IsHandleEmpty(AcceptorCredential())) {
        return SEC_E_OK;
    }
    CredHandle acquired = {0, 0};
    TimeStamp expiry{};
    const SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, kPackageName, SECPKG_CRED_BOTH, nullptr, nullptr,
                                  nullptr, nullptr, &acquired, &expiry);
    if (status != SEC_E_OK) {
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(g_credHandleLock);
        if (IsHandleEmpty(g_credHandle)) {
            g_credHandle = acquired;
            return SEC_E_OK;
        }
    }
    FreeCredentialsHandle(&acquired);
    return SEC_E_OK;
}

bool NegotiateAuthenticator::AllocateDataBuffer(std::int32_t newDataSize) {
    if (newDataSize <= nBufferSize) {
        return true;
    }
    std::lock_guard<std::mutex> lock(monitor);
    auto* block = static_cast<std::uint8_t*>(
        AllocateLocalMemory(LPTR, static_cast<std::size_t>(newDataSize)));
    if (block == nullptr) {
        return false;
    }
    if (pDataBuffer != nullptr) {
        std::memcpy(block, pDataBuffer, static_cast<std::size_t>(nBufferSize));
        ReleaseLocalMemory(pDataBuffer);
    }
    nBufferSize = newDataSize;
    pDataBuffer = block;
    return true;
}

std::int32_t NegotiateAuthenticator::ProcessAuthInfo(ByteArray clientInfo, Text& infoToSendToClient,
                                                     Text& user, Text& domain) {
    statusDetail.Begin();
    try {
        const std::int32_t status = AcceptLeg(clientInfo, infoToSendToClient, user, domain);
        statusDetail.Returned(status, CategoryOfSecurityStatus(status));
        return status;
    } catch (...) {
        statusDetail.Raised(std::current_exception());
        throw;
    }
}

std::int32_t NegotiateAuthenticator::AcceptLeg(ByteArray clientInfo, Text& infoToSendToClient,
                                               Text& user, Text& domain) {
    const bool continuing = pContextHandle != nullptr;
    // A copy: the leg hands the services this record, not the shared one. An Acceptor's
    // exchange uses its configuration's credential instead of the process-wide one.
    CredHandle credential = binding != nullptr ? *binding->credential : AcceptorCredential();
    if (IsHandleEmpty(credential)) {
        return NEGAUTH_E_NO_CREDENTIAL;
    }
    if (!clientInfo) {
        throw NullReferenceError("clientInfo is absent");
    }
    const std::span<const std::uint8_t> token = *clientInfo;
    // A token that no signed 32-bit size can describe is a buffer that cannot grow.
    if (token.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    const auto tokenLength = static_cast<std::int32_t>(token.size());
    if (!AllocateDataBuffer(tokenLength)) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    if (pDataBuffer == nullptr) {
        throw AbsentDestinationError("the object has no working buffer for the token");
    }
    if (!token.empty()) {
        std::memcpy(pDataBuffer, token.data(), token.size());
    }

    // The token, and the channel bindings when an Acceptor gives them.
    SecBuffer inputBuffers[2] = {{static_cast<ULONG>(tokenLength), SECBUFFER_TOKEN, pDataBuffer},
                                 {}};
    SecBuffer& inputBuffer = inputBuffers[0];
    SecBuffer outputBuffer{static_cast<ULONG>(nBufferSize), SECBUFFER_TOKEN, pDataBuffer};
    SecBufferDesc input = SingleTokenDescriptor(inputBuffer);
    SecBufferDesc output = SingleTokenDescriptor(outputBuffer);
    if (binding != nullptr && !binding->channelBindings.empty()) {
        inputBuffers[1] = {static_cast<ULONG>(binding->channelBindings.size()),
                           SECBUFFER_CHANNEL_BINDINGS, binding->channelBindings.data()};
        input.cBuffers = 2;
    }

    if (!continuing) {
        pContextHandle = static_cast<CtxtHandle*>(AllocateLocalMemory(LPTR, sizeof(SecHandle)));
        if (pContextHandle == nullptr) {
            return SEC_E_INSUFFICIENT_MEMORY;
        }
    }
    // A block that a failed first leg left as it was allocated names no context: Windows refuses
    // an all-zero handle, so such a leg starts the context afresh in the same block.
    CtxtHandle* existingContext =
        continuing && !IsHandleEmpty(*pContextHandle) ? pContextHandle : nullptr;
    ULONG contextAttributes = 0;
    TimeStamp expiry{};
    SECURITY_STATUS status = statusDetail.Call(AcceptSecurityContext, &credential, existingContext,
                                               &input, 0, SECURITY_NATIVE_DREP, pContextHandle,
                                               &output, &contextAttributes, &expiry);

    if (status == SEC_E_INSUFFICIENT_MEMORY) {
        // The reply did not fit: one more try with a doubled buffer, which still starts with the
        // token since growth keeps the content.
        if (!AllocateDataBuffer(DoubledSize(nBufferSize))) {
            return SEC_E_INSUFFICIENT_MEMORY;
        }
        inputBuffer = {static_cast<ULONG>(tokenLength), SECBUFFER_TOKEN, pDataBuffer};
        outputBuffer = {static_cast<ULONG>(nBufferSize), SECBUFFER_TOKEN, pDataBuffer};
        status = statusDetail.Call(AcceptSecurityContext, &credential, existingContext, &input, 0,
                                   SECURITY_NATIVE_DREP, pContextHandle, &output,
                                   &contextAttributes, &expiry);
    }

    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        const SECURITY_STATUS completion =
            statusDetail.Call(CompleteAuthToken, pContextHandle, &output);
        if (completion != SEC_E_OK) {
            return completion;
        }
        // Once completed, the token is what it would have been without the step: the last one
        // (0 then always comes with the client's identity), or one more leg's.
        status = status == SEC_I_COMPLETE_NEEDED ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
    } else if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        return status;
    }

    const std::span<const std::uint8_t> reply(
        static_cast<const std::uint8_t*>(outputBuffer.pvBuffer), outputBuffer.cbBuffer);
    if (binding != nullptr && binding->replyUtf8 != nullptr) {
        *binding->replyUtf8 = EncodeBase64Utf8(reply);
    } else {
        infoToSendToClient = EncodeBase64(reply);
    }
    if (status == SEC_E_OK) {
        return CheckToken(pContextHandle, user, domain);
    }
    return status;
}

std::int32_t NegotiateAuthenticator::CheckToken(CtxtHandle* p_pbContext, Text& p_strUser,
                                                Text& p_strDomain) {
    if (hToken != nullptr) {
        CloseHandle(hToken);
        hToken = nullptr;
    }
    HANDLE token = nullptr;
    const SECURITY_STATUS status =
        statusDetail.Call(QuerySecurityContextToken, p_pbContext, &token);
    if (status != SEC_E_OK) {
        return status;
    }
    hToken = token;
    return ExtractUserInfo(token, p_strUser, p_strDomain);
}

std::int32_t NegotiateAuthenticator::ExtractUserInfo(HANDLE token, Text& p_strUser,
                                                     Text& p_strDomain) {
    // Pointer-aligned, since the lookups read the SID through it.
    alignas(void*) std::uint8_t sidStore[SECURITY_MAX_SID_SIZE];
    bool userRead = false;

    DWORD length = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // TOKEN_USER holds a pointer into the same buffer, so it must be suitably aligned.
        std::unique_ptr<void*[]> buffer(
            new (std::nothrow) void*[(length + sizeof(void*) - 1) / sizeof(void*)]);
        if (buffer && GetTokenInformation(token, TokenUser, buffer.get(), length, &length)) {
            const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.get())->User.Sid;
            if (!IsValidSid(sid) || GetLengthSid(sid) > SECURITY_MAX_SID_SIZE ||
                !CopySid(SECURITY_MAX_SID_SIZE, sidStore, sid)) {
                throw IdentityError("the access token's user SID cannot be used");
            }
            userRead = true;
        }
    }
    if (!userRead) {
        return E_FAIL;
    }

    AccountNames names;
    LookupAccount(sidStore, names);
    p_strUser = names.name;
    if (names.domain.empty()) {
        LookupAccount(sidStore, names);
    }
    p_strDomain = names.domain;
    return SEC_E_OK;
}

Text NegotiateAuthenticator::NegotiatedPackage() const {
    if (pContextHandle == nullptr || IsHandleEmpty(*pContextHandle)) {
        return std::nullopt;
    }
    SecPkgContext_NegotiationInfoW negotiation{};
    if (QueryContextAttributesW(pContextHandle, SECPKG_ATTR_NEGOTIATION_INFO, &negotiation) !=
            SEC_E_OK ||
        negotiation.PackageInfo == nullptr) {
        return std::nullopt;
    }
    // The package's block goes back however the copy of its name ends.
    const std::unique_ptr<SecPkgInfoW, SECURITY_STATUS (*)(void*)> package(negotiation.PackageInfo,
                                                                           FreeContextBuffer);
    if (package->Name == nullptr || package->Name[0] == u'\0') {
        return std::nullopt;
    }
    return std::u16string(package->Name);
}

StatusDetail NegotiateAuthenticator::LastStatusDetail() const {
    return statusDetail.Detail();
}

void NegotiateAuthenticator::UnInit() {
    if (pContextHandle != nullptr) {
        DeleteSecurityContext(pContextHandle);
        ReleaseLocalMemory(pContextHandle);
        pContextHandle = nullptr;
    }
    if (pDataBuffer != nullptr) {
        ReleaseLocalMemory(pDataBuffer);
        pDataBuffer = nullptr;
        nBufferSize = 0;
    }
    if (hToken != nullptr) {
        CloseHandle(hToken);
        hToken = nullptr;
    }
}

void NegotiateAuthenticator::Dispose() {
    Dispose(true);
}

void NegotiateAuthenticator::Dispose(bool disposing) {
    if (disposing) {
        UnInit();
    }
}

}  // namespace negauth
