#include "proxy/UpstreamSignIn.h"

namespace negauth::proxy {

UpstreamSignIn BeginUpstreamSignIn(UpstreamDelegation delegation,
                                   const std::shared_ptr<const Acceptor>& delegatedFrom,
                                   const BasicCredentials* chain, const InitiatorOptions& options) {
    UpstreamSignIn signIn;
    if (delegation != UpstreamDelegation::Off && chain == nullptr) {
        if (delegatedFrom != nullptr) {
            Initiator asUser(*delegatedFrom, options);
            signIn.first = asUser.Step();
            // NoCredentials: the user delegated nothing. Any other failure is the upstream's
            // answer: a KDC that refuses to delegate is not a reason to sign in as this host.
            if (signIn.first.status != Status::NoCredentials) {
                signIn.initiator.emplace(std::move(asUser));
                return signIn;
            }
        }
        if (delegation == UpstreamDelegation::Required) {
            signIn.noDelegation = true;
            return signIn;
        }
    }
    signIn.initiator.emplace(
        chain != nullptr ? Initiator(chain->Domain(), chain->User(), chain->Password(), options)
                         : Initiator(options));
    signIn.first = signIn.initiator->Step();
    return signIn;
}

}  // namespace negauth::proxy
