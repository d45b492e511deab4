// Where an outbound Negotiate exchange stands. Internal to the library: hosts never name it, it
// only types the initiator's protected state field.
#pragma once

#include <cstdint>

namespace negauth {

enum class ChainedAuthenticationState : std::int32_t {
    // No leg has produced a token yet: a call without a server token runs a first leg.
    StateInitial = 0,
    // A leg has produced a token: the exchange goes on only with the server's tokens.
    StateInProgress = 2,
};

}  // namespace negauth
