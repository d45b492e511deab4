// A security context: one exchange, inbound or outbound, over one GSS-API context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/NativeTypes.h"
#include "platform/posix/Credentials.h"
#include "platform/posix/Gss.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/Identity.h"
#include "platform/posix/LogonInfo.h"

namespace negauth::platform::posix {

// A reply the caller's buffer could not take. The mechanism has already consumed the token that
// produced it and must not see that token again (Kerberos would call it a replay), so the reply
// waits here for the caller's retry with a larger buffer and the same token.
struct PendingReply {
    SECURITY_STATUS status = SEC_E_OK;
    std::vector<std::uint8_t> reply;
    std::vector<std::uint8_t> input;
    // The context was created by the leg whose reply waits: its handle has been written only to
    // the caller's new-context record, which the retry of a first leg passes back.
    bool firstLeg = false;
};

enum class ExchangeState { Open, Complete, Failed };

struct SecurityContext {
    SecurityContext(bool isInbound, std::shared_ptr<Credential> usedCredential)
        : inbound(isInbound), credential(std::move(usedCredential)) {}

    // One caller at a time drives an exchange; the lock only keeps a misbehaving caller from
    // corrupting it.
    std::mutex lock;
    const bool inbound;
    // Held for the life of the context: a caller may release the credential first.
    const std::shared_ptr<Credential> credential;
    // The acceptor credential this exchange runs on, from its first leg until it ends: a
    // mechanism that continues over legs (NTLM) sees the one credential it started with.
    // Declared before `gss`, so that the context is deleted before the credential is lent again.
    AcceptorLease acceptorLease;
    GssContext gss;
    // The initiator's target, passed again on every leg.
    GssName target;
    ExchangeState state = ExchangeState::Open;
    // The mechanism negotiated so far is NTLM: its failures are read with gss-ntlmssp's codes.
    bool ntlm = false;
    // The mechanism SPNEGO chose (NATIVE_MECHANISM_*), once GSS-API has said.
    ULONG mechanism = NATIVE_MECHANISM_NONE;
    std::optional<PendingReply> pending;
    // The authenticated client of a complete inbound exchange.
    std::optional<AccountName> peer;
    // The client's SIDs as its domain vouched for them (a verified PAC, NTLM's domain
    // controller); none from an MIT realm or an unverified PAC.
    std::optional<LogonInfo> peerSids;
    // The local account the client maps to (gss_localname); empty when it maps to none.
    std::string localName;
    // When a complete inbound exchange's authentication expires (the client's ticket).
    std::optional<TimeStamp> expiry;
    // What the client of a complete inbound exchange delegated (its forwarded ticket-granting
    // ticket, or the proxy credential over its ticket that constrained delegation gives), as
    // GSS-API handed it, until it is first shared; then as an outbound credential, shared with
    // every credential handle made from it.
    GssCredential delegatedTickets;
    std::shared_ptr<Credential> delegated;
    ULONG attributes = 0;
    // A complete inbound exchange whose client bound the channel bindings the leg was given.
    bool channelBound = false;
    OM_uint32 lifetime = 0;
    // The number the context is registered under; zero until its first leg succeeds.
    ULONG_PTR number = 0;
};

inline std::shared_ptr<SecurityContext> FindContext(const CtxtHandle* handle) {
    return FindByHandle<SecurityContext>(handle, HandleKind::Context);
}

}  // namespace negauth::platform::posix
