// One Negotiate leg of a connection, stepped on Acceptor::StepAsync so that no I/O thread waits
// for a shared replay store. The leg owns the connection's acceptor (and keeps the settings it
// was made with) from the step until its result is back on the connection's loop: a connection
// that went away meanwhile, or gave up at its deadline, leaves nothing behind that the store's
// thread could still touch.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <negauth/Acceptor.h>
#include <negauth/Result.h>
#include "proxy/ChecksInFlight.h"

namespace negauth::proxy {

class NegotiateLeg {
public:
    // Called on the store's thread with the answered leg: post it to the connection's loop and
    // do nothing more there (the acceptor may not be let go on that thread).
    using Later = std::function<void(std::shared_ptr<NegotiateLeg>)>;

    NegotiateLeg(Acceptor acceptor, std::shared_ptr<const void> keep);

    // Steps the acceptor on `token` (read during the call only). True when the result came
    // before the call returned (no store, or one that answers at once): Finish it here. Else
    // `later` gets the leg once it came.
    static bool Step(std::shared_ptr<NegotiateLeg> leg, std::string_view token, Later later,
                     ChecksInFlight& checks);

    // On the connection's loop, once the result came: the acceptor back into `exchange`, what
    // the leg kept let go, and the result.
    Result Finish(std::optional<Acceptor>& exchange);

private:
    Acceptor acceptor;
    std::shared_ptr<const void> keep;
    Result result;
    // Set by the step's return and by its answer: the second of the two goes on with the result.
    std::atomic<bool> handedOver{false};
};

}  // namespace negauth::proxy
