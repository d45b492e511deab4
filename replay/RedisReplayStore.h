// Replay tags kept in one Redis, shared by every host of a farm: each tag is recorded with one
// atomic "SET key 1 NX PX lifetime".
//
// One connection per store, served by one thread of the store's own: the checks of every thread
// that asks at once are written to it together (pipelined) and answered in order, so a host's
// threads share one connection, one reconnection and one wait after a failure. Connecting (with
// AUTH) has its own deadline; a command's deadline runs from when it is sent. After a failure the
// store answers Unavailable at once, without asking, until the retry interval has passed; then
// the store's thread reconnects on its own, so that the store comes back without a restart and
// a store that is down costs no wait meanwhile.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/FileDescriptor.h"
#include "common/SecretBytes.h"
#include "replay/RedisEndpoint.h"
#include "replay/ReplayStore.h"

namespace negauth::replay {

struct RedisTimeouts {
    std::chrono::milliseconds connect{1000};  // connecting and AUTH together
    std::chrono::milliseconds command{100};   // from a command's sending to its answer
    std::chrono::milliseconds retry{1000};    // after a failure, before connecting again
};

class RedisReplayStore final : public ReplayStore {
public:
    using Clock = std::chrono::steady_clock;

    // Resolves the address now and starts connecting; false (with `why`) when it cannot be
    // resolved. Takes the endpoint's password, wiped when the store goes.
    static bool Create(RedisEndpoint endpoint, std::string keyPrefix, RedisTimeouts timeouts,
                       std::unique_ptr<RedisReplayStore>& store, std::string& why);
    ~RedisReplayStore() override;
    RedisReplayStore(const RedisReplayStore&) = delete;
    RedisReplayStore& operator=(const RedisReplayStore&) = delete;

    Recorded Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                    std::string& why) override;
    void RecordAsync(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                     RecordDone done) override;

    // One check on its way through the store's thread.
    struct Check {
        std::string command;  // the SET, formatted
        RecordDone done;
        Clock::time_point deadline;  // of its answer, once sent
    };

private:
    RedisReplayStore() = default;
    void Serve();

    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::string user_;
    SecretBytes password_;
    std::string keyPrefix_;
    RedisTimeouts timeouts_;

    std::mutex lock_;
    std::deque<Check> asked_;  // not yet taken by the store's thread
    bool stopping_ = false;
    FileDescriptor wake_;  // an eventfd the askers write to
    std::thread thread_;
};

}  // namespace negauth::replay
