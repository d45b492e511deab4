#include "proxy/NegotiateLeg.h"

namespace negauth::proxy {

NegotiateLeg::NegotiateLeg(Acceptor acceptor, std::shared_ptr<const void> keep)
    : acceptor(std::move(acceptor)), keep(std::move(keep)) {}

bool NegotiateLeg::Step(std::shared_ptr<NegotiateLeg> leg, std::string_view token, Later later,
                        ChecksInFlight& checks) {
    NegotiateLeg& self = *leg;
    auto done = [leg, later = std::move(later), &checks](Result answered) mutable {
        leg->result = std::move(answered);
        if (leg->handedOver.exchange(true, std::memory_order_acq_rel)) {
            // The step has returned: the answer goes to the connection's loop. A post that
            // cannot be made leaves the connection to its deadline.
            try {
                later(std::move(leg));
            } catch (...) {
            }
        }
        checks.Ended();
    };
    checks.Began();
    self.acceptor.StepAsync(token, std::move(done));
    return self.handedOver.exchange(true, std::memory_order_acq_rel);
}

Result NegotiateLeg::Finish(std::optional<Acceptor>& exchange) {
    exchange.emplace(std::move(acceptor));
    keep.reset();
    return std::move(result);
}

}  // namespace negauth::proxy
