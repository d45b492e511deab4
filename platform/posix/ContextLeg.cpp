// What accepting and initiating share: finding the context a leg continues, and handing its
// reply to the caller.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/posix/ContextBuffers.h"
#include "platform/posix/ContextLeg.h"
#include "platform/posix/StatusMapping.h"
#include "platform/posix/StatusRecord.h"

namespace negauth::platform::posix {
namespace {

// Masking leaves the plain type: 0x80000002, a token buffer flagged read-only, becomes 2 and so
// matches SECBUFFER_TOKEN.
constexpr ULONG kBufferTypeMask = 0x0FFFFFFF;  // without the SECBUFFER_ATTRMASK flags

// The sizes are compared first because the three-iterator std::equal trusts `b` to be at least as
// long as `a`.
bool SameBytes(std::span<const std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Hands `reply` over; false when it does not fit the caller's buffer.
bool HandOverReply(std::span<const std::uint8_t> reply, SecBuffer& output, bool allocate) {
    // Allocating ignores whatever pointer and size the caller left in `output`; an empty reply
    // yields a null block of size zero.
    if (allocate) {
        void* block = reply.empty() ? nullptr : AllocateContextBuffer(reply.size());
        if (!reply.empty()) {
            std::memcpy(block, reply.data(), reply.size());
        }
        output.pvBuffer = block;
        output.cbBuffer = static_cast<ULONG>(reply.size());
        return true;
    }
    // A null pointer counts as no room whatever cbBuffer says, yet an empty reply still fits. A
    // 300-byte reply against 256 bytes returns false with `output` untouched, so the caller can
    // still keep the reply and the input.
    const std::size_t capacity = output.pvBuffer == nullptr ? 0 : output.cbBuffer;
    if (reply.size() > capacity) {
        return false;
    }
    // The caller's buffer may hold the input token as well: the mechanism has read it by now.
    if (!reply.empty()) {
        std::memmove(output.pvBuffer, reply.data(), reply.size());
    }
    output.cbBuffer = static_cast<ULONG>(reply.size());
    return true;
}

// Called only once a reply has been handed over, so a leg whose reply has to wait leaves both
// outputs unwritten. Either pointer may be null.
void Report(const SecurityContext& context, ULONG* attributes, TimeStamp* expiry) {
    if (attributes != nullptr) {
        *attributes = context.attributes;
    }
    if (expiry != nullptr) {
        *expiry = ExpiryAfter(context.lifetime);
    }
}

}  // namespace

const SecBuffer* BufferOfType(const SecBufferDesc* descriptor, ULONG type) {
    if (descriptor == nullptr || descriptor->pBuffers == nullptr) {
        return nullptr;
    }
    for (ULONG i = 0; i < descriptor->cBuffers; ++i) {
        if ((descriptor->pBuffers[i].BufferType & kBufferTypeMask) == type) {
            return &descriptor->pBuffers[i];
        }
    }
    return nullptr;
}

namespace {

bool AddressIn(const SecBuffer& buffer, ULONG offset, ULONG length, gss_buffer_desc& address) {
    // An absent address is valid, and its offset is not looked at.
    if (length == 0) {
        address = {0, nullptr};
        return true;
    }
    // Subtracting after the offset check avoids wrap-around: with 100 bytes and offset 40, length
    // 60 fits and 61 does not. Adding instead would let offset 0xFFFFFFF0 and length 0x20 wrap to
    // 0x10 and pass.
    if (offset > buffer.cbBuffer || length > buffer.cbBuffer - offset) {
        return false;
    }
    address = {length, static_cast<std::uint8_t*>(buffer.pvBuffer) + offset};
    return true;
}

}  // namespace

bool ReadChannelBindings(const SecBufferDesc* descriptor, ChannelBindings& bindings) {
    const SecBuffer* buffer = BufferOfType(descriptor, SECBUFFER_CHANNEL_BINDINGS);
    // Having no bindings is not an error: `given` stays false and get() then yields
    // GSS_C_NO_CHANNEL_BINDINGS.
    if (buffer == nullptr) {
        return true;
    }
    SEC_CHANNEL_BINDINGS record{};
    if (buffer->pvBuffer == nullptr || buffer->cbBuffer < sizeof record) {
        return false;
    }
    // Copying the fixed part means the caller's buffer need not be aligned for the record.
    std::memcpy(&record, buffer->pvBuffer, sizeof record);
    gss_channel_bindings_struct& gss = bindings.gss;
    gss.initiator_addrtype = record.dwInitiatorAddrType;
    gss.acceptor_addrtype = record.dwAcceptorAddrType;
    bindings.given = true;
    // Offsets count from the start of the buffer, the record included. The first address that does
    // not fit ends the chain, leaving `bindings` partly filled with `given` already true, so the
    // result must be checked before get() is used.
    return AddressIn(*buffer, record.dwInitiatorOffset, record.cbInitiatorLength,
                     gss.initiator_address) &&
           AddressIn(*buffer, record.dwAcceptorOffset, record.cbAcceptorLength,
                     gss.acceptor_address) &&
           AddressIn(*buffer, record.dwApplicationDataOffset, record.cbApplicationDataLength,
                     gss.application_data);
}

SecBuffer* TokenBufferOf(SecBufferDesc* descriptor) {
    // The cast only removes the const that BufferOfType adds; the descriptor came in writable.
    return const_cast<SecBuffer*>(BufferOfType(descriptor, SECBUFFER_TOKEN));
}

std::span<const std::uint8_t> InputBytes(const SecBuffer* buffer) {
    if (buffer == nullptr || buffer->pvBuffer == nullptr) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(buffer->pvBuffer), buffer->cbBuffer};
}

LegContext ResolveLegContext(bool inbound, const std::shared_ptr<Credential>& credential,
                             const CtxtHandle* existing, const CtxtHandle* newContext,
                             std::span<const std::uint8_t> input) {
    if (!IsEmptyHandle(existing)) {
        auto context = FindContext(existing);
        // A context of the other direction is answered like a missing one, so an accepting leg
        // cannot continue an initiating exchange.
        if (context == nullptr || context->inbound != inbound) {
            ReportOwnFailure(SEC_E_INVALID_HANDLE, "the context handle names no live context");
            return {nullptr, false, SEC_E_INVALID_HANDLE};
        }
        return {std::move(context), false, SEC_E_OK};
    }
    if (newContext == nullptr) {
        ReportOwnFailure(SEC_E_INVALID_PARAMETER, "a first leg needs a new-context record");
        return {nullptr, false, SEC_E_INVALID_PARAMETER};
    }
    // On a first leg the new-context record is read as well as written: after a reply that did not
    // fit, it holds the handle FinishLeg put there.
    if (auto waiting = FindContext(newContext); waiting != nullptr && waiting->inbound == inbound) {
        // This lock ends with the block, before `waiting` or the returned pointer lets go of the
        // context. OpenLeg then locks the same mutex again, which would deadlock if it were still
        // held here.
        std::lock_guard<std::mutex> lock(waiting->lock);
        if (waiting->pending && waiting->pending->firstLeg) {
            if (SameBytes(input, waiting->pending->input)) {
                return {std::move(waiting), false, SEC_E_OK};
            }
            // A new exchange in the record of a first leg whose reply was never collected: that
            // context was never handed out by a successful call, so nobody else will free it.
            TableOf<SecurityContext>().Remove(waiting->number);
        }
    }
    // Not yet in the handle table: FinishLeg adds it. A first leg that fails before then leaves
    // nothing to free, as the context goes with its last shared_ptr.
    return {std::make_shared<SecurityContext>(inbound, credential), true, SEC_E_OK};
}

SECURITY_STATUS FinishLeg(const LegContext& leg, SECURITY_STATUS status,
                          std::span<const std::uint8_t> reply, std::span<const std::uint8_t> input,
                          SecBuffer& output, bool allocate, CtxtHandle* newContext,
                          ULONG* attributes, TimeStamp* expiry) {
    SecurityContext& context = *leg.context;
    // Registration comes before the hand-over because a reply that does not fit needs a handle
    // through which the retry can find this context.
    if (leg.created) {
        context.number = TableOf<SecurityContext>().Add(leg.context);
    }
    if (newContext != nullptr) {
        *newContext = MakeSecHandle(HandleKind::Context, context.number);
    }
    if (!HandOverReply(reply, output, allocate)) {
        // Both spans are copied because they only view memory that need not outlast the call. The
        // leg's real status is kept too: the caller sees SEC_E_INSUFFICIENT_MEMORY now and that
        // status when the retry succeeds.
        context.pending =
            PendingReply{status, std::vector<std::uint8_t>(reply.begin(), reply.end()),
                         std::vector<std::uint8_t>(input.begin(), input.end()), leg.created};
        ReportOwnFailure(SEC_E_INSUFFICIENT_MEMORY, "the reply does not fit the output buffer");
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    Report(context, attributes, expiry);
    return status;
}

SECURITY_STATUS DeliverPendingReply(SecurityContext& context, SecBuffer& output, bool allocate,
                                    CtxtHandle* newContext, ULONG* attributes, TimeStamp* expiry) {
    if (newContext != nullptr) {
        *newContext = MakeSecHandle(HandleKind::Context, context.number);
    }
    // On failure `pending` stays as it was, firstLeg included, so the caller may retry any number
    // of times.
    if (!HandOverReply(context.pending->reply, output, allocate)) {
        ReportOwnFailure(SEC_E_INSUFFICIENT_MEMORY, "the reply does not fit the output buffer");
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    // Read before the reset, which destroys the record holding it.
    const SECURITY_STATUS status = context.pending->status;
    context.pending.reset();
    Report(context, attributes, expiry);
    return status;
}

std::optional<SECURITY_STATUS> SettleBeforeMechanism(SecurityContext& context,
                                                     std::span<const std::uint8_t> input,
                                                     SecBuffer& output, bool allocate,
                                                     CtxtHandle* newContext, ULONG* attributes,
                                                     TimeStamp* expiry) {
    // Checked before the state, because the waiting reply may be the last one of an exchange that
    // has already ended, and it must still be delivered.
    if (context.pending) {
        // The four-iterator form also compares lengths, so a token that is merely a prefix of the
        // stored one does not match.
        if (!std::equal(input.begin(), input.end(), context.pending->input.begin(),
                        context.pending->input.end())) {
            // The mechanism has consumed the token of the waiting reply; it cannot take a
            // different one in its place.
            context.pending.reset();
            // With the reply dropped, the exchange cannot go on; every later leg on this context
            // is stopped by the state check below.
            context.state = ExchangeState::Failed;
            ReportOwnFailure(SEC_E_OUT_OF_SEQUENCE, "a new token while a reply waits");
            return SEC_E_OUT_OF_SEQUENCE;
        }
        return DeliverPendingReply(context, output, allocate, newContext, attributes, expiry);
    }
    if (context.state != ExchangeState::Open) {
        ReportOwnFailure(SEC_E_OUT_OF_SEQUENCE, "the exchange has already ended");
        return SEC_E_OUT_OF_SEQUENCE;
    }
    return std::nullopt;
}

OpenedLeg OpenLeg(bool inbound, const std::shared_ptr<Credential>& credential,
                  const CtxtHandle* existing, CtxtHandle* newContext,
                  std::span<const std::uint8_t> input, SecBuffer& output, bool allocate,
                  ULONG* attributes, TimeStamp* expiry) {
    OpenedLeg opened;
    opened.leg = ResolveLegContext(inbound, credential, existing, newContext, input);
    // With no context there is nothing to lock, so `lock` owns no mutex in this answer.
    if (opened.leg.context == nullptr) {
        opened.answer = opened.leg.status;
        return opened;
    }
    // The lock moves out with the result and covers the mechanism call and FinishLeg. OpenedLeg
    // declares `leg` before `lock`, so on destruction the mutex is released while the context is
    // still alive.
    opened.lock = std::unique_lock<std::mutex>(opened.leg.context->lock);
    opened.answer = SettleBeforeMechanism(*opened.leg.context, input, output, allocate, newContext,
                                          attributes, expiry);
    return opened;
}

void LearnMechanism(SecurityContext& context, gss_const_OID reported) {
    ULONG mechanism = NativeMechanismOf(reported);
    // The context is asked only when the call's report names no known mechanism and a GSS-API
    // context exists. A failed inquiry is not an error; the mechanism just stays unknown for now.
    if (mechanism == NATIVE_MECHANISM_NONE && !context.gss.empty()) {
        OM_uint32 minor = 0;
        gss_OID inquired = GSS_C_NO_OID;
        if (!GSS_ERROR(gss_inquire_context(&minor, context.gss.get(), nullptr, nullptr, nullptr,
                                           &inquired, nullptr, nullptr, nullptr))) {
            mechanism = NativeMechanismOf(inquired);
        }
    }
    // An unknown result does not erase what an earlier leg learned, and the note below takes the
    // stored value. If leg one found the mechanism and leg two reports none, leg two still notes
    // the one from leg one.
    if (mechanism != NATIVE_MECHANISM_NONE) {
        context.mechanism = mechanism;
    }
    NoteCallMechanism(context.mechanism);
}

}  // namespace negauth::platform::posix
