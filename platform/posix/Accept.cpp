// AcceptSecurityContext: one inbound leg.
#include <gssapi/gssapi_ext.h>

#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/ContextLeg.h"
#include "platform/posix/Flags.h"
#include "platform/posix/PeerIdentity.h"
#include "platform/posix/StatusMapping.h"
#include "platform/posix/StatusRecord.h"
#include "platform/posix/ThreadLocale.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"

namespace negauth::platform {

using namespace posix;

namespace {

SECURITY_STATUS Refuse(SECURITY_STATUS status, const char* why) {
    ReportOwnFailure(status, why);
    return status;
}

// The authenticated client of a complete exchange, and the name it displays as.
AccountName PeerOf(gss_name_t peer, gss_const_OID mechanism, std::string& displayed) {
    OM_uint32 minor = 0;
    GssBuffer display;
    if (GSS_ERROR(gss_display_name(&minor, peer, display.get(), nullptr))) {
        return {};
    }
    displayed = display.text();
    return AccountOfPeer(displayed, mechanism);
}

// An exchange that has ended needs its mechanism no more, and a complete context may live long:
// its credential goes back to the pool now, after the mechanism's context that used it.
void EndMechanism(SecurityContext& context) {
    context.gss.Release();
    context.acceptorLease.Return();
}

// A context the direct Kerberos path completed: the same state as one GSS-API completed, with
// no mechanism context behind it (it needs none once complete).
void CompleteDirectly(SecurityContext& context, const krb5direct::DirectAcceptance& accepted,
                      bool bindingsGiven) {
    context.ntlm = false;
    LearnMechanism(context, &kKerberosMechanism);
    context.channelBound = bindingsGiven && (accepted.flags & GSS_C_CHANNEL_BOUND_FLAG) != 0;
    context.peer = AccountOfPeer(accepted.client, &kKerberosMechanism);
    // No PAC (the direct path leaves those to GSS-API), so no SIDs; the rest as GSS-API's.
    context.localName = LocalNameOf(GSS_C_NO_NAME, &kKerberosMechanism, accepted.client);
    context.lifetime = accepted.lifetime;
    context.expiry = ExpiryAfter(accepted.lifetime);
    context.state = ExchangeState::Complete;
}

}  // namespace

SECURITY_STATUS AcceptSecurityContext(CredHandle* phCredential, CtxtHandle* phContext,
                                      SecBufferDesc* pInput, ULONG fContextReq,
                                      ULONG /*TargetDataRep*/, CtxtHandle* phNewContext,
                                      SecBufferDesc* pOutput, ULONG* pfContextAttr,
                                      TimeStamp* ptsExpiry) {
    const DescribedCall call(NATIVE_SOURCE_GSSAPI);
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        const auto credential = FindCredential(phCredential);
        if (credential == nullptr) {
            return Refuse(SEC_E_INVALID_HANDLE, "the credential handle names no live credential");
        }
        if (credential->acceptor == nullptr) {
            return Refuse(SEC_E_NO_CREDENTIALS, "the credential has no acceptor half");
        }
        SecBuffer* inputBuffer = TokenBufferOf(pInput);
        if (inputBuffer == nullptr ||
            (inputBuffer->cbBuffer > 0 && inputBuffer->pvBuffer == nullptr)) {
            return Refuse(SEC_E_INVALID_TOKEN, "no input token buffer");
        }
        SecBuffer* output = TokenBufferOf(pOutput);
        if (output == nullptr) {
            return Refuse(SEC_E_INVALID_PARAMETER, "no output token buffer");
        }
        ChannelBindings bindings;
        if (!ReadChannelBindings(pInput, bindings)) {
            return Refuse(SEC_E_INVALID_PARAMETER, "the channel bindings do not fit their buffer");
        }
        const bool allocate = (fContextReq & ASC_REQ_ALLOCATE_MEMORY) != 0;
        const std::span<const std::uint8_t> input = InputBytes(inputBuffer);

        const OpenedLeg opened = OpenLeg(true, credential, phContext, phNewContext, input, *output,
                                         allocate, pfContextAttr, ptsExpiry);
        if (opened.answer) {
            return *opened.answer;
        }
        const LegContext& leg = opened.leg;
        SecurityContext& context = *leg.context;

        const Utf8ThreadLocale utf8;
        if (leg.created) {
            if (const krb5direct::DirectSettings* direct = credential->acceptor->Direct();
                direct != nullptr) {
                krb5direct::DirectAcceptance accepted;
                if (krb5direct::AcceptDirectly(
                        *direct, input, bindings.given ? &bindings.gss : nullptr, accepted)) {
                    CompleteDirectly(context, accepted, bindings.given);
                    context.attributes =
                        ToSspi(kAcceptorAttributes, accepted.flags) |
                        (allocate && !accepted.reply.empty() ? ASC_RET_ALLOCATED_MEMORY : 0);
                    return FinishLeg(leg, SEC_E_OK, accepted.reply, input, *output, allocate,
                                     phNewContext, pfContextAttr, ptsExpiry);
                }
            }
        }
        if (context.acceptorLease.empty()) {
            if (const SECURITY_STATUS status = credential->acceptor->Lend(context.acceptorLease);
                status != SEC_E_OK) {
                context.state = ExchangeState::Failed;
                return status;
            }
        }
        gss_buffer_desc token = BufferOver(input.data(), input.size());
        GssName peer;
        gss_OID mechanism = GSS_C_NO_OID;
        GssBuffer reply;
        OM_uint32 flags = 0;
        OM_uint32 minor = 0;
        GssCredential delegated;
        const OM_uint32 major = gss_accept_sec_context(
            &minor, context.gss.inout(), context.acceptorLease.get(), &token, bindings.get(),
            peer.out(), &mechanism, reply.get(), &flags, &context.lifetime, delegated.out());
        if (mechanism != GSS_C_NO_OID) {
            context.ntlm = SameMechanism(mechanism, &kNtlmMechanism);
        }
        LearnMechanism(context, mechanism);
        if (GSS_ERROR(major)) {
            // An error token SPNEGO may have built is not sent: the classes send nothing on
            // failure. A context created by this leg dies with it, unregistered.
            context.state = ExchangeState::Failed;
            EndMechanism(context);
            // SPNEGO names the mechanism only once the exchange completes. A leg that continues
            // an exchange is NTLM's: MIT's Kerberos acceptor completes in one leg.
            return ReportGssFailure(GssCall::Accept, major, minor, context.ntlm || !leg.created);
        }
        SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
        if ((major & GSS_S_CONTINUE_NEEDED) == 0) {
            status = SEC_E_OK;
            // MIT sets the flag when the client's bindings matched ours; a client that bound
            // none, or bindings nobody checked, leave it clear.
            context.channelBound = bindings.given && (flags & GSS_C_CHANNEL_BOUND_FLAG) != 0;
            std::string displayed;
            context.peer = PeerOf(peer.get(), mechanism, displayed);
            context.peerSids = VerifiedSidsOf(peer.get(), mechanism);
            context.localName = LocalNameOf(peer.get(), mechanism, displayed);
            context.expiry = ExpiryAfter(context.lifetime);
            // A forwarded ticket-granting ticket, or with a credential for both uses the proxy
            // credential over the client's ticket (constrained delegation).
            context.delegatedTickets = std::move(delegated);
            // Released while the mechanism's context still holds MIT's parsed configuration:
            // released after it, the name would have the configuration file read anew.
            peer.Release();
            context.state = ExchangeState::Complete;
            EndMechanism(context);
        }
        context.attributes = ToSspi(kAcceptorAttributes, flags) |
                             (allocate && reply.size() > 0 ? ASC_RET_ALLOCATED_MEMORY : 0);
        return FinishLeg(leg, status,
                         {static_cast<const std::uint8_t*>(reply.data()), reply.size()}, input,
                         *output, allocate, phNewContext, pfContextAttr, ptsExpiry);
    });
}

}  // namespace negauth::platform
