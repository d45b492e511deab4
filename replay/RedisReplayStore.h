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

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/SecretBytes.h"
#include "replay/RedisEndpoint.h"
#include "replay/RedisWire.h"
#include "replay/ReplayStore.h"

namespace negauth::replay {

struct RedisTimeouts {
    std::chrono::milliseconds connect{1000};  // connecting and AUTH together
    std::chrono::milliseconds command{100};   // from a command's sending to its answer
    // After a failure, before connecting again: `retry` first, doubling with each failure in a
    // row up to `retryCeiling`, each wait jittered into its second half.
    std::chrono::milliseconds retry{1000};
    std::chrono::milliseconds retryCeiling{10000};
    // Above zero: each SET is followed by "WAIT 1 <replica>", and a tag no replica holds by then
    // is Unavailable.
    std::chrono::milliseconds replica{0};
};

// The sentinels that name the master, when the store follows one through failovers.
struct RedisSentinels {
    std::vector<std::string> addresses;  // "host:port" each
    std::string master;                  // the name they monitor it under
};

class RedisReplayStore final : public ReplayStore {
public:
    using Clock = std::chrono::steady_clock;

    // Resolves the address now and starts connecting; false (with `why`) when it cannot be
    // resolved. Takes the endpoint's password, wiped when the store goes.
    // With sentinels, the endpoint's host is not used: each connection goes to the master they
    // name then.
    static bool Create(RedisEndpoint endpoint, std::string keyPrefix, RedisTimeouts timeouts,
                       RedisSentinels sentinels, std::unique_ptr<RedisReplayStore>& store,
                       std::string& why);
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
        // With WAIT: the SET's answer, kept until the WAIT's comes.
        bool setAnswered = false;
        Recorded setAnswer = Recorded::Unavailable;
        std::string setWhy;
    };

private:
    RedisReplayStore() = default;
    void Serve();
    // Asks the sentinels in turn, from the one that answered last, for the master's address
    // into address_; false (with `why`) when none named one by `deadline`.
    bool DiscoverMaster(Clock::time_point deadline, std::string& why);
    // The wait before the next connection after one more failure (the store's thread's alone).
    std::chrono::milliseconds NextRetry();

    struct ContextDeleter {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    // With TLS: the client's context (its CAs, certificate and key), and the name the server's
    // certificate must carry.
    std::unique_ptr<SSL_CTX, ContextDeleter> tls_;
    std::string host_;
    RedisAddress address_;
    std::vector<RedisAddress> sentinels_;
    std::string masterName_;
    std::size_t sentinelFirst_ = 0;
    std::string user_;
    SecretBytes password_;
    std::string keyPrefix_;
    RedisTimeouts timeouts_;
    unsigned failures_ = 0;  // in a row, since the store last answered a check
    std::minstd_rand jitter_{std::random_device{}()};

    std::mutex lock_;
    std::deque<Check> asked_;  // not yet taken by the store's thread
    bool stopping_ = false;
    FileDescriptor wake_;  // an eventfd the askers write to
    std::thread thread_;
};

}  // namespace negauth::replay
