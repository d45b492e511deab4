// InitializeSecurityContextW: one outbound leg.
#include <gssapi/gssapi_krb5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/ContextLeg.h"
#include "platform/posix/Flags.h"
#include "platform/posix/StatusMapping.h"
#include "platform/posix/StatusRecord.h"
#include "platform/posix/ThreadLocale.h"
#include "platform/posix/Utf.h"

namespace negauth::platform {

using namespace posix;

namespace {

// Without a target Kerberos cannot run (it needs the service's name to ask for a ticket), so
// the exchange is NTLM's, as on Windows, and the target is a placeholder: NTLM does not use it,
// but GSS-API refuses to initiate without a name.
constexpr char kPlaceholderTarget[] = "host@localhost";

SECURITY_STATUS Refuse(SECURITY_STATUS status, const char* why) {
    ReportOwnFailure(status, why);
    return status;
}

// gss-ntlmssp 1.2.0 writes through a null pointer when it decodes a challenge whose target
// name is empty and in Unicode (fixed upstream after that release): a server that sends one
// would end the host's process. Such a challenge, found by its signature wherever SPNEGO put it,
// is refused before it reaches the mechanism.
bool CarriesChallengeWithEmptyUnicodeTarget(std::span<const std::uint8_t> token) {
    constexpr std::array<std::uint8_t, 8> kSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    // Signature, message type, the target name's length, maximum length and offset, the flags.
    constexpr std::size_t kHeader = 24;
    constexpr std::uint32_t kChallenge = 2;
    constexpr std::uint32_t kNegotiateUnicode = 0x1;
    const auto little = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = bytes; i > 0; --i) {
            value = value << 8 | token[at + i - 1];
        }
        return value;
    };
    for (auto found = token.begin(); (found = std::search(found, token.end(), kSignature.begin(),
                                                          kSignature.end())) != token.end();
         ++found) {
        const auto at = static_cast<std::size_t>(found - token.begin());
        if (token.size() - at >= kHeader && little(at + 8, 4) == kChallenge &&
            little(at + 12, 2) == 0 && (little(at + 20, 4) & kNegotiateUnicode) != 0) {
            return true;
        }
    }
    return false;
}

// A Windows service principal name "service/host[:port]" becomes the host-based service
// "service@host"; any other name is read as a Kerberos principal name.
SECURITY_STATUS ImportTarget(std::u16string_view target, GssName& name) {
    const auto text = ToUtf8(target);
    if (!text) {
        return Refuse(SEC_E_TARGET_UNKNOWN, "the target name holds a lone UTF-16 surrogate");
    }
    std::string imported = *text;
    gss_OID type = GSS_KRB5_NT_PRINCIPAL_NAME;
    const std::size_t slash = text->find('/');
    if (slash != std::string::npos && text->find('@') == std::string::npos) {
        std::string host = text->substr(slash + 1);
        host = host.substr(0, host.find(':'));
        imported = text->substr(0, slash) + "@" + host;
        type = GSS_C_NT_HOSTBASED_SERVICE;
    }
    gss_buffer_desc buffer = BufferOver(imported.data(), imported.size());
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_import_name(&minor, &buffer, type, name.out());
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Initiate, major, minor, false);
    }
    return SEC_E_OK;
}

bool NtlmInstalled() {
    OM_uint32 minor = 0;
    GssOidSet installed;
    gss_indicate_mechs(&minor, installed.out());
    return installed.Contains(&kNtlmMechanism);
}

// Prepares a new exchange: its target, and the mechanisms SPNEGO may offer with the credential,
// those its package list allows. A caller that asks for mutual authentication of a named target
// gets only the mechanisms that can authenticate a server: NTLM cannot (gss-ntlmssp even
// reports the flag it never earned), and offering it would hide why Kerberos failed behind an
// NTLM exchange that can only end unverified. Called with the credential's initiator lock held.
SECURITY_STATUS BeginExchange(Credential& credential, const WCHAR* targetName, bool mutual,
                              SecurityContext& context) {
    OM_uint32 minor = 0;
    const AllowedPackages& allowed = credential.packages;
    const auto target = NulTerminated(targetName);
    const bool named = target && !target->empty();
    const bool ntlm = allowed.ntlm && !(named && mutual);
    // Told before a password credential acquires anything, and so before the KDC is asked.
    if (named && !allowed.kerberos && !ntlm) {
        return Refuse(SEC_E_UNSUPPORTED_FUNCTION,
                      "mutual authentication is asked for, and NTLM, the only mechanism allowed, "
                      "cannot give it");
    }
    if (!named && !allowed.ntlm) {
        return Refuse(SEC_E_TARGET_UNKNOWN,
                      "no target name, which Kerberos needs, and NTLM is not allowed");
    }
    if (!named && !NtlmInstalled()) {
        return Refuse(SEC_E_TARGET_UNKNOWN,
                      "no target name, and NTLM (gss-ntlmssp), which needs none, is not installed");
    }
    if (const SECURITY_STATUS status = EnsureInitiator(credential, named && allowed.kerberos);
        status != SEC_E_OK) {
        return status;
    }
    if (named) {
        if (const SECURITY_STATUS status = ImportTarget(*target, context.target);
            status != SEC_E_OK) {
            return status;
        }
        // Every allowed mechanism may be offered again, in case an exchange without a target
        // restricted this credential to NTLM; SPNEGO offers those the credential holds. A set
        // that cannot be built or applied fails the leg: SPNEGO would otherwise offer whatever
        // the credential holds, NTLM too where it is not allowed.
        GssOidSet installed;
        GssOidSet negotiable;
        gss_indicate_mechs(&minor, installed.out());
        OM_uint32 major = gss_create_empty_oid_set(&minor, negotiable.out());
        for (std::size_t i = 0;
             !GSS_ERROR(major) && installed.get() != GSS_C_NO_OID_SET && i < installed.get()->count;
             ++i) {
            const gss_OID mechanism = &installed.get()->elements[i];
            const bool isNtlm = SameMechanism(mechanism, &kNtlmMechanism);
            if (!SameMechanism(mechanism, &kSpnegoMechanism) &&
                (isNtlm ? ntlm : allowed.kerberos)) {
                major = gss_add_oid_set_member(&minor, mechanism, negotiable.inout());
            }
        }
        if (!GSS_ERROR(major)) {
            major = gss_set_neg_mechs(&minor, credential.initiator.get(), negotiable.get());
        }
        if (GSS_ERROR(major)) {
            return ReportGssFailure(GssCall::Initiate, major, minor, false);
        }
        if (!ntlm) {
            if (const auto& failure = KerberosFailure(credential)) {
                return ReportKeptFailure(*failure);
            }
            context.mechanism = NATIVE_MECHANISM_KERBEROS;
        } else if (!allowed.kerberos) {
            context.ntlm = true;
            context.mechanism = NATIVE_MECHANISM_NTLM;
        }
        return SEC_E_OK;
    }
    gss_buffer_desc placeholder = BufferOver(kPlaceholderTarget, sizeof kPlaceholderTarget - 1);
    OM_uint32 major =
        gss_import_name(&minor, &placeholder, GSS_C_NT_HOSTBASED_SERVICE, context.target.out());
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Initiate, major, minor, false);
    }
    gss_OID_set_desc ntlmOnly = {1, const_cast<gss_OID>(&kNtlmMechanism)};
    major = gss_set_neg_mechs(&minor, credential.initiator.get(), &ntlmOnly);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Initiate, major, minor, true);
    }
    context.ntlm = true;
    context.mechanism = NATIVE_MECHANISM_NTLM;
    return SEC_E_OK;
}

}  // namespace

SECURITY_STATUS InitializeSecurityContextW(CredHandle* phCredential, CtxtHandle* phContext,
                                           const WCHAR* pszTargetName, ULONG fContextReq,
                                           ULONG /*Reserved1*/, ULONG /*TargetDataRep*/,
                                           SecBufferDesc* pInput, ULONG /*Reserved2*/,
                                           CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                           ULONG* pfContextAttr, TimeStamp* ptsExpiry) {
    const DescribedCall call(NATIVE_SOURCE_GSSAPI);
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        SecBuffer* output = TokenBufferOf(pOutput);
        if (output == nullptr) {
            return Refuse(SEC_E_INVALID_PARAMETER, "no output token buffer");
        }
        const bool allocate = (fContextReq & ISC_REQ_ALLOCATE_MEMORY) != 0;
        if (allocate) {
            // Nothing is allocated yet: whatever the outcome, the caller finds no block to free
            // unless this call made one.
            output->pvBuffer = nullptr;
            output->cbBuffer = 0;
        }
        const auto credential = FindCredential(phCredential);
        if (credential == nullptr) {
            return Refuse(SEC_E_INVALID_HANDLE, "the credential handle names no live credential");
        }
        if ((credential->use & SECPKG_CRED_OUTBOUND) == 0) {
            return Refuse(SEC_E_NO_CREDENTIALS, "the credential has no initiator half");
        }
        const SecBuffer* inputBuffer = TokenBufferOf(pInput);
        if (inputBuffer != nullptr && inputBuffer->cbBuffer > 0 &&
            inputBuffer->pvBuffer == nullptr) {
            return Refuse(SEC_E_INVALID_TOKEN, "an input token buffer without data");
        }
        const std::span<const std::uint8_t> input = InputBytes(inputBuffer);
        ChannelBindings bindings;
        if (!ReadChannelBindings(pInput, bindings)) {
            return Refuse(SEC_E_INVALID_PARAMETER, "the channel bindings do not fit their buffer");
        }

        const OpenedLeg opened = OpenLeg(false, credential, phContext, phNewContext, input, *output,
                                         allocate, pfContextAttr, ptsExpiry);
        if (opened.answer) {
            return *opened.answer;
        }
        const LegContext& leg = opened.leg;
        SecurityContext& context = *leg.context;

        if (!leg.created && CarriesChallengeWithEmptyUnicodeTarget(input)) {
            context.state = ExchangeState::Failed;
            return Refuse(SEC_E_INVALID_TOKEN,
                          "an NTLM challenge with an empty Unicode target name, which "
                          "gss-ntlmssp 1.2.0 cannot decode safely");
        }

        const Utf8ThreadLocale utf8;
        gss_buffer_desc token = BufferOver(input.data(), input.size());
        GssBuffer reply;
        OM_uint32 flags = 0;
        OM_uint32 minor = 0;
        OM_uint32 major = 0;
        gss_OID mechanism = GSS_C_NO_OID;
        {
            // SPNEGO reads the mechanisms it may offer from the credential when an exchange
            // begins, so choosing them and beginning must not interleave with another exchange
            // on the same credential; and a credential for both directions gets its initiator
            // half on first use.
            std::lock_guard<std::mutex> credentialLock(credential->initiatorLock);
            if (leg.created) {
                if (const SECURITY_STATUS status =
                        BeginExchange(*credential, pszTargetName,
                                      (fContextReq & ISC_REQ_MUTUAL_AUTH) != 0, context);
                    status != SEC_E_OK) {
                    return status;
                }
            }
            major = gss_init_sec_context(
                &minor, credential->initiator.get(), context.gss.inout(), context.target.get(),
                const_cast<gss_OID>(&kSpnegoMechanism), ToGss(kInitiatorRequests, fContextReq),
                GSS_C_INDEFINITE, bindings.get(), &token, &mechanism, reply.get(), &flags,
                &context.lifetime);
        }
        LearnMechanism(context, mechanism);
        if (GSS_ERROR(major)) {
            context.state = ExchangeState::Failed;
            return ReportGssFailure(GssCall::Initiate, major, minor, context.ntlm);
        }
        SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
        if ((major & GSS_S_CONTINUE_NEEDED) == 0) {
            status = SEC_E_OK;
            context.state = ExchangeState::Complete;
        }
        context.attributes = ToSspi(kInitiatorAttributes, flags) |
                             (allocate && reply.size() > 0 ? ISC_RET_ALLOCATED_MEMORY : 0);
        return FinishLeg(leg, status,
                         {static_cast<const std::uint8_t*>(reply.data()), reply.size()}, input,
                         *output, allocate, phNewContext, pfContextAttr, ptsExpiry);
    });
}

}  // namespace negauth::platform
