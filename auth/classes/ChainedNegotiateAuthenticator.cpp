#include <negauth/ChainedNegotiateAuthenticator.h>

#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/InitiatorBinding.h"
#include "auth/classes/LocalMemory.h"
#include "auth/classes/NativeText.h"
#include "auth/classes/StatusCategories.h"
#include "common/SecureZero.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

constexpr WCHAR kPackageName[] = u"Negotiate";
// The package allocates the output token, so a reply of any length fits.
constexpr ULONG kContextRequirements = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION;

// What one leg holds until it returns: the output token the package allocated and the native
// copies of the identity. Released on every way out of the leg, raised errors included: the
// output token first, then the copies of the domain, the user name and the password, which
// ReleaseNativeString wipes before it frees them.
struct LegHoldings {
    LegHoldings() = default;
    LegHoldings(const LegHoldings&) = delete;
    LegHoldings& operator=(const LegHoldings&) = delete;

    ~LegHoldings() {
        if (output.pvBuffer != nullptr) {
            FreeContextBuffer(output.pvBuffer);
        }
        ReleaseNativeString(domain);
        ReleaseNativeString(user);
        ReleaseNativeString(password);
    }

    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    WCHAR* user = nullptr;
    WCHAR* domain = nullptr;
    WCHAR* password = nullptr;
};

// Acquires the outbound credential into `credential`: from the explicit identity when a user
// name is given, otherwise the calling thread's own (domain and password are then not even
// copied). Raises std::bad_alloc when a copy cannot be made; the copies made stay in `held`.
// A package list, when given, travels in the extended identity record, which may also name no
// user: the calling thread's identity, limited to those packages.
SECURITY_STATUS AcquireOutboundCredential(CredHandle* credential, const Text& domain,
                                          const Text& userName, const Text& password,
                                          const detail::InitiatorBinding* binding,
                                          LegHoldings& held) {
    WCHAR* const packageList = binding != nullptr ? binding->packageList : nullptr;
    SEC_WINNT_AUTH_IDENTITY_W identity{};
    SEC_WINNT_AUTH_IDENTITY_EXW extended{};
    NEGAUTH_AUTH_DATA wrapped{};
    void* authData = nullptr;
    held.user = GetLPCTSTRFromString(userName);
    if (held.user != nullptr) {
        held.domain = GetLPCTSTRFromString(domain);
        held.password = GetLPCTSTRFromString(password);
        identity = {held.user,
                    NativeLength(held.user),
                    held.domain,
                    NativeLength(held.domain),
                    held.password,
                    NativeLength(held.password),
                    SEC_WINNT_AUTH_IDENTITY_UNICODE};
        authData = &identity;
    }
    if (packageList != nullptr) {
        extended = {SEC_WINNT_AUTH_IDENTITY_VERSION,
                    sizeof(SEC_WINNT_AUTH_IDENTITY_EXW),
                    identity.User,
                    identity.UserLength,
                    identity.Domain,
                    identity.DomainLength,
                    identity.Password,
                    identity.PasswordLength,
                    SEC_WINNT_AUTH_IDENTITY_UNICODE,
                    packageList,
                    NativeLength(packageList)};
        // An extended record goes to the seam only inside the library's own, which the backends
        // tell from a plain record by its tag (the platform's record is the one inside).
        wrapped.Tag = NEGAUTH_AUTH_DATA_TAG;
        wrapped.Length = sizeof wrapped;
        wrapped.Identity = &extended;
        authData = &wrapped;
    }
    if (held.user == nullptr && binding != nullptr && binding->authData != nullptr) {
        authData = binding->authData;
    }
    // A first leg repeated after a failed one acquires into the same block: the credential the
    // earlier leg left there would otherwise be overwritten and never released.
    if (!IsHandleEmpty(*credential)) {
        FreeCredentialsHandle(credential);
        *credential = {0, 0};
    }
    TimeStamp expiry{};
    return AcquireCredentialsHandleW(nullptr, kPackageName, SECPKG_CRED_OUTBOUND, nullptr, authData,
                                     nullptr, nullptr, credential, &expiry);
}

// The target as the package reads it: up to its first NUL, and a GSS-API host-based name
// "service@host" in the Windows form "service/host". A name with a slash is kept as it is, so
// "HTTP/host@REALM" keeps its realm. Absent for an absent or empty name.
Text PackageTargetName(const Text& targetName) {
    if (!targetName) {
        return std::nullopt;
    }
    std::u16string name = targetName->substr(0, targetName->find(u'\0'));
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find(u'/') == std::u16string::npos) {
        if (const std::size_t at = name.find(u'@'); at != std::u16string::npos) {
            name[at] = u'/';
        }
    }
    return name;
}

}  // namespace

ChainedNegotiateAuthenticator::ChainedNegotiateAuthenticator(const Text& p_strDomain,
                                                             const Text& p_strUserName,
                                                             const Text& p_strPassword)
    : ChainedNegotiateAuthenticator(PackageTarget{}, p_strDomain, p_strUserName, p_strPassword) {}

ChainedNegotiateAuthenticator::ChainedNegotiateAuthenticator(HANDLE p_hImpersonationToken)
    : ChainedNegotiateAuthenticator(PackageTarget{}, p_hImpersonationToken) {}

// The target's form is worked out before anything else is built, so that it cannot raise once
// the credential block is held.
ChainedNegotiateAuthenticator::ChainedNegotiateAuthenticator(const Text& p_strDomain,
                                                             const Text& p_strUserName,
                                                             const Text& p_strPassword,
                                                             const Text& p_strTargetName)
    : ChainedNegotiateAuthenticator(PackageTarget{PackageTargetName(p_strTargetName)}, p_strDomain,
                                    p_strUserName, p_strPassword) {}

ChainedNegotiateAuthenticator::ChainedNegotiateAuthenticator(HANDLE p_hImpersonationToken,
                                                             const Text& p_strTargetName)
    : ChainedNegotiateAuthenticator(PackageTarget{PackageTargetName(p_strTargetName)},
                                    p_hImpersonationToken) {}

// Should a text copy raise, C++ destroys the finished base, whose destructor releases the
// working buffer; the credential block comes after the copies, and the target that follows it
// is moved in, so nothing can raise once the block is held.
ChainedNegotiateAuthenticator::ChainedNegotiateAuthenticator(PackageTarget&& target,
                                                             const Text& p_strDomain,
                                                             const Text& p_strUserName,
                                                             const Text& p_strPassword)
    : state(ChainedAuthenticationState::StateInitial),
      strDomain(p_strDomain),
      strUserName(p_strUserName),
      strPassword(p_strPassword),
      hImpersonationToken(nullptr),
      phCreds(static_cast<CredHandle*>(AllocateLocalMemory(LPTR, sizeof(SecHandle)))),
      strTargetName(std::move(target.name)) {}

ChainedNegotiateAuthenticator::ChainedNegotiateAuthenticator(PackageTarget&& target,
                                                             HANDLE p_hImpersonationToken)
    : state(ChainedAuthenticationState::StateInitial),
      hImpersonationToken(p_hImpersonationToken),
      phCreds(static_cast<CredHandle*>(AllocateLocalMemory(LPTR, sizeof(SecHandle)))),
      strTargetName(std::move(target.name)) {}

// The base destructor cannot reach an override, so the credential goes here, before the
// inherited release deletes the context.
ChainedNegotiateAuthenticator::~ChainedNegotiateAuthenticator() {
    ReleaseCredential();
}

std::int32_t ChainedNegotiateAuthenticator::ProcessToken(const Text& inputContext,
                                                         Text& infoToSendToClient) {
    statusDetail.Begin();
    try {
        const std::int32_t status = Step(inputContext, infoToSendToClient);
        statusDetail.Returned(status, CategoryOfSecurityStatus(status));
        return status;
    } catch (...) {
        statusDetail.Raised(std::current_exception());
        throw;
    }
}

std::int32_t ChainedNegotiateAuthenticator::Step(const Text& inputContext,
                                                 Text& infoToSendToClient) {
    // Decoded before anything changes, so that text that is not base64 leaves all as it was.
    std::optional<std::vector<std::uint8_t>> serverToken;
    if (inputContext && !inputContext->empty()) {
        serverToken = DecodeBase64(*inputContext);
    }
    const bool begun = state == ChainedAuthenticationState::StateInProgress;
    if (!serverToken) {
        return begun ? NEGAUTH_E_NO_SERVER_TOKEN
                     : InitiateSecurityToken(std::nullopt, infoToSendToClient);
    }
    if (!begun) {
        // The server spoke first: there is nothing to answer yet.
        infoToSendToClient.reset();
        return SEC_E_OK;
    }
    return InitiateSecurityToken(std::span<const std::uint8_t>(*serverToken), infoToSendToClient);
}

std::int32_t ChainedNegotiateAuthenticator::InitiateSecurityToken(ByteArray context,
                                                                  Text& infoToSendToClient) {
    // No block to keep the credential in: it could not be allocated, or the object has been
    // disposed of. Fail before anything is held or any released block is touched.
    if (phCreds == nullptr) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    const bool hadContext = pContextHandle != nullptr;
    LegHoldings held;
    // The token, and the channel bindings when an Initiator gives them.
    SecBuffer inputBuffers[2] = {{0, SECBUFFER_TOKEN, nullptr}, {}};
    SecBuffer& inputBuffer = inputBuffers[0];
    SecBufferDesc input{SECBUFFER_VERSION, 1, inputBuffers};
    if (initiatorBinding != nullptr && !initiatorBinding->channelBindings.empty()) {
        inputBuffers[1] = {static_cast<ULONG>(initiatorBinding->channelBindings.size()),
                           SECBUFFER_CHANNEL_BINDINGS, initiatorBinding->channelBindings.data()};
        input.cBuffers = 2;
    }
    SecBufferDesc output{SECBUFFER_VERSION, 1, &held.output};
    try {
        if (!context) {
            const SECURITY_STATUS acquired =
                statusDetail.Call(AcquireOutboundCredential, phCreds, strDomain, strUserName,
                                  strPassword, initiatorBinding, held);
            if (acquired != SEC_E_OK) {
                return acquired;
            }
        } else {
            const std::span<const std::uint8_t> token = *context;
            // A token no signed 32-bit size can describe is a buffer that cannot grow.
            if (token.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
                !AllocateDataBuffer(static_cast<std::int32_t>(token.size()))) {
                return SEC_E_INSUFFICIENT_MEMORY;
            }
            if (pDataBuffer == nullptr) {
                throw AbsentDestinationError("the object has no working buffer for the token");
            }
            if (!token.empty()) {
                std::memcpy(pDataBuffer, token.data(), token.size());
            }
            inputBuffer = {static_cast<ULONG>(token.size()), SECBUFFER_TOKEN, pDataBuffer};
        }

        if (!hadContext) {
            pContextHandle = static_cast<CtxtHandle*>(AllocateLocalMemory(LPTR, sizeof(SecHandle)));
            if (pContextHandle == nullptr) {
                return SEC_E_INSUFFICIENT_MEMORY;
            }
        }
        // A block that a failed initiation left as it was allocated names no context: Windows
        // refuses an all-zero handle, so the repeated first leg starts afresh in the same block.
        CtxtHandle* const currentContext =
            hadContext && !IsHandleEmpty(*pContextHandle) ? pContextHandle : nullptr;
        const WCHAR* target = strTargetName ? strTargetName->c_str() : nullptr;
        ULONG contextAttributes = 0;
        TimeStamp expiry{};
        const ULONG requirements =
            (target != nullptr ? kContextRequirements | ISC_REQ_MUTUAL_AUTH
                               : kContextRequirements) |
            (initiatorBinding != nullptr ? initiatorBinding->contextRequirements : 0);
        const SECURITY_STATUS status = statusDetail.Call(
            InitializeSecurityContextW, phCreds, currentContext, target, requirements, 0,
            SECURITY_NATIVE_DREP, &input, 0, pContextHandle, &output, &contextAttributes, &expiry);

        // With a target, success means the server proved who it is, which only its last token
        // can do: a first leg cannot have verified it, and a mechanism without mutual
        // authentication never does. Its token is not handed out.
        if (status == SEC_E_OK && target != nullptr &&
            (!context || (contextAttributes & ISC_RET_MUTUAL_AUTH) == 0)) {
            state = ChainedAuthenticationState::StateInProgress;
            return SEC_E_MUTUAL_AUTH_FAILED;
        }
        if (status == SEC_I_COMPLETE_AND_CONTINUE) {
            // The token exists even if its completion fails: the exchange has begun.
            state = ChainedAuthenticationState::StateInProgress;
            const SECURITY_STATUS completion =
                statusDetail.Call(CompleteAuthToken, pContextHandle, &output);
            if (completion != SEC_E_OK) {
                return completion;
            }
        } else if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            state = ChainedAuthenticationState::StateInProgress;
        } else {
            return status;
        }
        infoToSendToClient = EncodeBase64(
            {static_cast<const std::uint8_t*>(held.output.pvBuffer), held.output.cbBuffer});
        return status;
    } catch (...) {
        infoToSendToClient.reset();
        throw;
    }
}

void ChainedNegotiateAuthenticator::Dispose(bool disposing) {
    if (disposing) {
        ReleaseCredential();
    }
    NegotiateAuthenticator::Dispose(disposing);
}

// The password serves only the credential, so it goes with it: wiped in place (the text keeps
// its length and is released with the object), also when the block was never allocated.
void ChainedNegotiateAuthenticator::ReleaseCredential() noexcept {
    if (strPassword) {
        SecureZero(strPassword->data(), strPassword->size() * sizeof(char16_t));
    }
    if (phCreds == nullptr) {
        return;
    }
    FreeCredentialsHandle(phCreds);
    ReleaseLocalMemory(phCreds);
    phCreds = nullptr;
}

}  // namespace negauth
