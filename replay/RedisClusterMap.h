// Which master of a Redis Cluster serves each slot, as the cluster's own CLUSTER SLOTS answer
// gives it, corrected slot by slot by MOVED answers until it is asked again. Every field of the
// answer is checked against its type, count and range before it is read.
#pragma once

#include <hiredis/hiredis.h>

#include <cstdint>
#include <string>
#include <vector>

namespace negauth::replay {

// A node as the cluster names it.
struct RedisNodeName {
    std::string host;
    std::string port;
    bool operator==(const RedisNodeName&) const = default;
};

class RedisClusterMap {
public:
    RedisClusterMap();

    // Takes a CLUSTER SLOTS answer; false (with `why`, the map as it was) for anything else than
    // ranges of slots, each with its master's endpoint and port. A master whose endpoint the
    // cluster does not know (nil, empty, "?") is taken to be on `askedHost`, the answering node's.
    bool Read(const redisReply& reply, const std::string& askedHost, std::string& why);

    // The master that serves `slot`; null when none does (or the map was never read).
    const RedisNodeName* Owner(std::uint16_t slot) const;
    // From a MOVED answer: `slot` is served by `node` now.
    void Assign(std::uint16_t slot, const RedisNodeName& node);
    // Every master the map names, each once.
    const std::vector<RedisNodeName>& Masters() const { return masters_; }

private:
    std::size_t IndexOf(const RedisNodeName& node);

    std::vector<RedisNodeName> masters_;
    std::vector<std::int16_t> owner_;  // per slot: the index in masters_, or -1
};

}  // namespace negauth::replay
