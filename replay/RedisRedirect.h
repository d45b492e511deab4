// A Redis Cluster node's word that a key's slot is served elsewhere: "MOVED <slot> <host>:<port>"
// (for good: the map is corrected) or "ASK <slot> <host>:<port>" (while the slot migrates: this
// one command goes there, after ASKING).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "replay/RedisClusterMap.h"

namespace negauth::replay {

struct RedisRedirect {
    bool ask = false;
    std::uint16_t slot = 0;
    RedisNodeName node;

    // The redirection an error reply holds; nothing for any other error. A node that gives no
    // host (":port") means `askedHost`, its own.
    static std::optional<RedisRedirect> Parse(std::string_view error, const std::string& askedHost);
};

}  // namespace negauth::replay
