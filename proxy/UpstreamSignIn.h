// The first step of the host's sign-in to a Negotiate upstream, as the request's user when the
// request carries what the user delegated and the place asks for it, else as the host itself or
// the Basic user whose password is chained. Runs on a worker: the step may ask the KDC.
#pragma once

#include <memory>
#include <optional>

#include <negauth/Acceptor.h>
#include <negauth/BasicCredentials.h>
#include <negauth/Initiator.h>
#include <negauth/Result.h>
#include "proxy/UpstreamDelegation.h"

namespace negauth::proxy {

struct UpstreamSignIn {
    // Null when nobody may sign in (see noDelegation).
    std::optional<Initiator> initiator;
    Result first;  // the first step's result
    // Delegation is required and the user delegated nothing this host can use.
    bool noDelegation = false;
};

// `delegatedFrom`: the user's completed exchange, null when there is none (Basic, NTLM, or a
// place that keeps none). `chain`: a Basic user's credentials, which go before a delegation.
UpstreamSignIn BeginUpstreamSignIn(UpstreamDelegation delegation,
                                   const std::shared_ptr<const Acceptor>& delegatedFrom,
                                   const BasicCredentials* chain, const InitiatorOptions& options);

}  // namespace negauth::proxy
