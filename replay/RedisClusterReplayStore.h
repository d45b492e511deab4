// Replay tags kept in a Redis Cluster, shared by every host of a farm: each tag's key goes to
// the master that serves its slot, so that the tags, and their load, spread over the masters.
//
// One thread of the store's own serves every check, as for one Redis: a connection per master
// (each with TLS and AUTH as the store is configured), the checks of every thread pipelined on
// it. The slot map comes from CLUSTER SLOTS, asked of the seed nodes first, then of any node it
// names; it is asked again after a MOVED (which also corrects the one slot at once), after a
// node failed and every few seconds. A MOVED or ASK answer sends the check on to the node named,
// at most twice for one check; CLUSTERDOWN and TRYAGAIN are failures in the cluster's words.
// With a replica wait, each SET is followed by WAIT on the same connection, as for one Redis.
// A node that fails is not asked again before its own retry wait, which grows as for one Redis;
// only the checks of its slots fail meanwhile.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/SecretBytes.h"
#include "replay/RedisClusterMap.h"
#include "replay/RedisEndpoint.h"
#include "replay/RedisReplayStore.h"
#include "replay/RedisWire.h"
#include "replay/ReplayStore.h"

namespace negauth::replay {

class RedisConnection;

class RedisClusterReplayStore final : public ReplayStore {
public:
    using Clock = std::chrono::steady_clock;

    // `seeds`: nodes of the cluster ("host:port", "[v6]:port", "redis://host:port" or
    // "rediss://host:port", all alike in TLS; no login, no path). `login` gives the user, the
    // password (taken, wiped when the store goes) and the TLS files. False (with `why`) when a
    // seed cannot be read or resolved.
    static bool Create(const std::vector<std::string>& seeds, RedisEndpoint login,
                       std::string keyPrefix, RedisTimeouts timeouts,
                       std::unique_ptr<RedisClusterReplayStore>& store, std::string& why);
    ~RedisClusterReplayStore() override;
    RedisClusterReplayStore(const RedisClusterReplayStore&) = delete;
    RedisClusterReplayStore& operator=(const RedisClusterReplayStore&) = delete;

    Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                    std::string& why) override;
    void RecordAsync(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                     RecordDone done) override;

    struct Check {
        std::uint16_t slot = 0;
        std::string command;  // the SET, formatted, and the WAIT after it with replicaWait
        RecordDone done;
        int redirects = 0;
        Clock::time_point deadline;  // while it waits for the slot map
        // With WAIT: the SET's answer, kept until the WAIT's comes.
        Reply setAnswer;
    };
    // What one node's connection is to answer next.
    struct Sent {
        enum class Kind { Check, Asking, Slots };
        Kind kind = Kind::Check;
        Check check;
        Clock::time_point deadline;
    };
    struct Node {
        RedisNodeName name;
        RedisAddress address;
        std::string unresolved;  // why the name gave no address, if it did not
        std::unique_ptr<RedisConnection> connection;
        std::deque<Sent> sent;
        Clock::time_point retryAt{};
        unsigned failures = 0;  // in a row, since the node last answered a check
        std::string lastFailure;
    };

private:
    RedisClusterReplayStore();
    void Serve();
    Node& NodeNamed(const RedisNodeName& name);
    void SendTo(Node& node, Sent sent, Clock::time_point now);
    void Route(Check check, Clock::time_point now);
    void NodeDown(Node& node, const std::string& why, bool wait, Clock::time_point now);
    void Answered(Node& node, Reply reply, Clock::time_point now);
    void AskForMap(Clock::time_point now);
    std::chrono::milliseconds NextRetry(unsigned& failures);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_;
    std::string user_;
    SecretBytes password_;
    std::string keyPrefix_;
    RedisTimeouts timeouts_;
    std::minstd_rand jitter_{std::random_device{}()};

    // The store's thread's alone. Nodes are never removed: the seeds come first.
    std::vector<std::unique_ptr<Node>> nodes_;
    RedisClusterMap map_;
    bool mapKnown_ = false;
    std::deque<Check> waiting_;  // for the first slot map
    bool mapAsked_ = false;      // a CLUSTER SLOTS is on its way
    bool mapWanted_ = true;
    std::size_t mapFrom_ = 0;  // the node asked for the map, while it answers
    Clock::time_point mapNotBefore_{};
    Clock::time_point mapDue_{};
    std::string mapFailure_;

    std::mutex lock_;
    std::deque<Check> asked_;  // not yet taken by the store's thread
    bool stopping_ = false;
    FileDescriptor wake_;
    std::thread thread_;
};

}  // namespace negauth::replay
