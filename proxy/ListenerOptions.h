// One more listener beyond the first (--listen, or a [[listener]] table in the config file).
#pragma once

#include <optional>
#include <string>

#include <negauth/AcceptorOptions.h>

namespace negauth::proxy {

struct ListenerOptions {
    std::string address;
    int port = 0;
    // Unset: the top level's. An empty certificate is plain HTTP on this listener even where
    // the top level serves HTTPS.
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    std::optional<ChannelBindingPolicy> channelBinding;
};

}  // namespace negauth::proxy
