// How negauth::Initiator runs its exchange on ChainedNegotiateAuthenticator, so that every rule
// of initiating stays in one place: the credential is acquired with the extended identity record
// and its package list, and every leg carries the channel bindings in a second input buffer.
// Internal to the library; an object that has none behaves exactly as the class always does.
#pragma once

#include <cstdint>
#include <span>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include "platform/NativeTypes.h"

namespace negauth::detail {

struct InitiatorBinding {
    // SEC_WINNT_AUTH_IDENTITY_EXW's package list ("Kerberos", "NTLM"); null for every package.
    platform::WCHAR* packageList = nullptr;
    // A SEC_CHANNEL_BINDINGS record followed by its data; empty for none.
    std::span<std::uint8_t> channelBindings;
    // For an object without a user name: the pAuthData the credential is acquired with in place
    // of the extended identity record (a NEGAUTH_INITIATOR_AUTH_DATA, which carries the package
    // list itself); null for none.
    void* authData = nullptr;
    // Requirements every leg adds to the class's own (ISC_REQ_DELEGATE).
    platform::ULONG contextRequirements = 0;

    // `binding` outlives every call on `exchange` that it serves.
    static void Attach(ChainedNegotiateAuthenticator& exchange,
                       InitiatorBinding* binding) noexcept {
        exchange.initiatorBinding = binding;
    }
};

}  // namespace negauth::detail
