// How negauth::Acceptor runs its exchanges on NegotiateAuthenticator, so that every rule of
// accepting stays in one place: the exchange uses this credential instead of the process-wide
// g_credHandle, and carries these channel bindings in a second input buffer. Internal to the
// library; an object that has none behaves exactly as the class always does.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <negauth/NegotiateAuthenticator.h>
#include "platform/NativeTypes.h"

namespace negauth::detail {

struct AcceptorBinding {
    platform::CredHandle* credential = nullptr;
    // A SEC_CHANNEL_BINDINGS record followed by its data; empty for none.
    std::span<std::uint8_t> channelBindings;
    // Where a leg puts its reply token's text, when the host takes UTF-8: the reply is then
    // encoded once, and ProcessAuthInfo's UTF-16 output is left as it was. Null: the output.
    std::string* replyUtf8 = nullptr;

    // `binding` outlives every call on `exchange` that it serves.
    static void Attach(NegotiateAuthenticator& exchange, AcceptorBinding* binding) noexcept {
        exchange.binding = binding;
    }
    // The exchange's context, once its first leg has begun; null before.
    static platform::CtxtHandle* ContextOf(const NegotiateAuthenticator& exchange) noexcept {
        return exchange.pContextHandle;
    }
};

}  // namespace negauth::detail
