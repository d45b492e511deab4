// Replay tags kept in one Redis, shared by every host of a farm: each tag is recorded with one
// atomic "SET key 1 NX PX lifetime". Connections are pooled, one per exchange that asks at once;
// every wait (connecting, sending, answering) shares one bounded deadline. After a failure no
// exchange asks again until the retry interval has passed, and the first that asks then
// reconnects, so that the store comes back without a restart and a store that is down costs no
// wait at all meanwhile.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "replay/ReplayStore.h"

namespace negauth::replay {

// Where the store is: an address read from "host", "host:port", "[v6]:port" or
// "redis://host[:port][/prefix]".
struct RedisEndpoint {
    std::string host;
    std::string port = "6379";
    // The URL's path, if it has one.
    std::string prefix;
    bool hasPrefix = false;

    // False (with `why`) when the text is none of the forms above.
    static bool Parse(const std::string& text, RedisEndpoint& endpoint, std::string& why);
};

class RedisReplayStore final : public ReplayStore {
public:
    using Clock = std::chrono::steady_clock;

    // Resolves the address now; false (with `why`) when it cannot be.
    static bool Create(const RedisEndpoint& endpoint, std::string keyPrefix,
                       std::chrono::milliseconds timeout, std::chrono::milliseconds retryInterval,
                       std::unique_ptr<RedisReplayStore>& store, std::string& why);
    ~RedisReplayStore() override;
    RedisReplayStore(const RedisReplayStore&) = delete;
    RedisReplayStore& operator=(const RedisReplayStore&) = delete;

    Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                    std::string& why) override;

private:
    RedisReplayStore() = default;

    // A connected socket; -1 when none could be had (`why` says why; `quiet` when the store
    // was not asked, a failure being too recent).
    int Borrow(Clock::time_point deadline, std::string& why, bool& quiet);
    void GiveBack(int socket);
    void Failed();

    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::string keyPrefix_;
    std::chrono::milliseconds timeout_{};
    std::chrono::milliseconds retryInterval_{};
    // Clock ticks before which nobody asks the store again.
    std::atomic<Clock::rep> quietUntil_{0};
    std::mutex idleLock_;
    std::vector<int> idle_;
};

}  // namespace negauth::replay
