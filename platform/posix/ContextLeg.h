// What accepting and initiating share: finding the context a leg continues, settling a leg the
// mechanism need not see, and handing its reply to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "platform/NativeTypes.h"
#include "platform/posix/Credentials.h"
#include "platform/posix/Gss.h"
#include "platform/posix/SecurityContext.h"

namespace negauth::platform::posix {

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

// A leg on its context, locked for the rest of the leg: how accepting and initiating begin once
// their arguments are checked. `answer` is what the leg comes to without the mechanism: handles
// that cannot be used (ResolveLegContext), or what SettleBeforeMechanism decided; none when the
// mechanism must run.
struct OpenedLeg {
    LegContext leg;
    std::unique_lock<std::mutex> lock;
    std::optional<SECURITY_STATUS> answer;
};
OpenedLeg OpenLeg(bool inbound, const std::shared_ptr<Credential>& credential,
                  const CtxtHandle* existing, CtxtHandle* newContext,
                  std::span<const std::uint8_t> input, SecBuffer& output, bool allocate,
                  ULONG* attributes, TimeStamp* expiry);

// Learns the mechanism of `context` from what the leg's call reported or, failing that, from
// the GSS-API context itself, and notes it for the thread's last call. Called with the context
// locked.
void LearnMechanism(SecurityContext& context, gss_const_OID reported);

}  // namespace negauth::platform::posix
