// What one listener's connections are served with under one reading of the settings: its
// certificate (none for plain HTTP), the channel bindings that certificate gives, and the
// acceptor credentials of its channel-binding policy.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <negauth/AcceptorConfig.h>

namespace negauth::proxy {

struct ListenerContext {
    std::size_t index = 0;                         // in EffectiveListener's order
    std::vector<std::uint8_t> tlsBindings;         // tls-server-end-point of its certificate
    std::optional<boost::asio::ssl::context> tls;  // none for plain HTTP
    // One per I/O thread, shared with the listeners of the same policy.
    const std::vector<std::shared_ptr<const AcceptorConfig>>* acceptors = nullptr;
};

}  // namespace negauth::proxy
