// A security context: one exchange, inbound or outbound, over one GSS-API context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/NativeTypes.h"
#include "platform/posix/Credentials.h"
#include "platform/posix/Gss.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/Identity.h"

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

// The token buffer of a descriptor: the first one of type SECBUFFER_TOKEN, or null.
SecBuffer* TokenBufferOf(SecBufferDesc* descriptor);
// The first buffer of `type` (SECBUFFER_*), or null.
const SecBuffer* BufferOfType(const SecBufferDesc* descriptor, ULONG type);

// The channel bindings of an input descriptor's SECBUFFER_CHANNEL_BINDINGS buffer (a
// SEC_CHANNEL_BINDINGS record whose offsets point into the same buffer), as GSS-API takes them;
// `given` is false when the descriptor has none. Points into the caller's buffer.
struct ChannelBindings {
    gss_channel_bindings_struct gss{};
    bool given = false;

    gss_channel_bindings_t get() { return given ? &gss : GSS_C_NO_CHANNEL_BINDINGS; }
};
// False when the record, or what an offset names, does not fit the buffer.
bool ReadChannelBindings(const SecBufferDesc* descriptor, ChannelBindings& bindings);

// The bytes of an input token buffer; empty for a null buffer.
std::span<const std::uint8_t> InputBytes(const SecBuffer* buffer);

// Which context a leg continues. `existing` names the context of a continuing leg; without one
// a new context is made, unless `newContext` names a context whose first-leg reply waits for
// exactly this input token. Null with `status` set when the handles cannot be used.
struct LegContext {
    std::shared_ptr<SecurityContext> context;
    bool created = false;
    SECURITY_STATUS status = SEC_E_OK;
};
LegContext ResolveLegContext(bool inbound, const std::shared_ptr<Credential>& credential,
                             const CtxtHandle* existing, const CtxtHandle* newContext,
                             std::span<const std::uint8_t> input);

// The end of a leg that produced `reply` with `status`: registers a new context and writes its
// handle, then hands the reply over in the caller's buffer (or a new block when `allocate`), or
// keeps it in the context and answers SEC_E_INSUFFICIENT_MEMORY when it does not fit. Called
// with the context locked.
SECURITY_STATUS FinishLeg(const LegContext& leg, SECURITY_STATUS status,
                          std::span<const std::uint8_t> reply, std::span<const std::uint8_t> input,
                          SecBuffer& output, bool allocate, CtxtHandle* newContext,
                          ULONG* attributes, TimeStamp* expiry);

// A leg whose reply waited: hands it over now, or keeps waiting when it still does not fit.
// Called with the context locked.
SECURITY_STATUS DeliverPendingReply(SecurityContext& context, SecBuffer& output, bool allocate,
                                    CtxtHandle* newContext, ULONG* attributes, TimeStamp* expiry);

// What a leg on `context` comes to before the mechanism runs: a reply that waited for this very
// input is handed over; a different token, or any token once the exchange has ended, is refused
// with SEC_E_OUT_OF_SEQUENCE. None when the mechanism must run. Called with the context locked.
std::optional<SECURITY_STATUS> SettleBeforeMechanism(SecurityContext& context,
                                                     std::span<const std::uint8_t> input,
                                                     SecBuffer& output, bool allocate,
                                                     CtxtHandle* newContext, ULONG* attributes,
                                                     TimeStamp* expiry);

// Learns the mechanism of `context` from what the leg's call reported or, failing that, from
// the GSS-API context itself, and notes it for the thread's last call. Called with the context
// locked.
void LearnMechanism(SecurityContext& context, gss_const_OID reported);

// Blocks the package allocates for an output token (ISC_REQ_ALLOCATE_MEMORY), released by
// FreeContextBuffer. They are tracked, so that freeing anything else is refused.
void* AllocateContextBuffer(std::size_t size);
bool ReleaseContextBuffer(void* block);
std::size_t LiveContextBuffers();

}  // namespace negauth::platform::posix
