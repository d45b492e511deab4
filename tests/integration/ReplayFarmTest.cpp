// Three hosts standing for three machines (separate processes, each with its own file replay
// cache) that share one Redis, started here on a free loopback port: a Kerberos token accepted
// by one is refused by the others in any wrapping; a store that is slow (SIGSTOP) or down
// (killed) gets each host's policy, and serves again once it is back, no host restarted; tags
// expire after their lifetime. Two processes sharing a replay file refuse each other's tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/Process.h"
#include "harness/RedisServer.h"
#include "tests/integration/support/RealmEnvironment.h"
#include "tests/integration/support/SpnegoWrap.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::GssClient;
using harness::InteractiveProcess;
using harness::RedisServer;
using namespace std::chrono_literals;

const bool kRealm = RealmEnvironment::Register();

// The hosts ask a store that failed again after this long; their tags live 2 x skew.
constexpr int kRetryMilliseconds = 150;
constexpr int kSkewMilliseconds = 250;

std::string Base64Text(const Bytes& bytes) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(bytes), text);
    return text;
}

// Every host's replay tags under one prefix in the one Redis.
std::string StoreUrl(const RedisServer& redis) {
    return redis.Url("negauth-farm-test:");
}

struct Answer {
    std::string status;
    std::int32_t native = 0;  // Result::nativeStatus
    std::string detail;
};

class Host {
public:
    Host(const std::string& store, const std::string& name, const std::string& policy)
        : process_({NEGAUTH_REPLAY_HOST, RealmEnvironment::Realm().Path("keytab"), store, policy,
                    RealmEnvironment::Realm().Path("rcache-" + name),
                    std::to_string(kRetryMilliseconds), std::to_string(kSkewMilliseconds)}) {
        ready_ = process_.ReadLine() == "READY";
    }
    bool Ready() const { return ready_; }

    Answer Accept(const Bytes& token) {
        process_.WriteLine(Base64Text(token));
        // status|nativeStatus|detail
        const std::string line = process_.ReadLine();
        const std::size_t first = line.find('|');
        const std::size_t second = line.find('|', first == std::string::npos ? first : first + 1);
        if (second == std::string::npos) {
            return {line, 0, ""};
        }
        return {line.substr(0, first),
                static_cast<std::int32_t>(std::stol(line.substr(first + 1, second - first - 1))),
                line.substr(second + 1)};
    }

private:
    InteractiveProcess process_;
    bool ready_ = false;
};

class ReplayFarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        redis_ = std::make_unique<RedisServer>(RealmEnvironment::Realm().Path(""));
        for (const auto& [name, policy] :
             {std::pair{"a", "closed"}, std::pair{"b", "closed"}, std::pair{"c", "open"}}) {
            hosts_.push_back(std::make_unique<Host>(StoreUrl(*redis_), name, policy));
            ASSERT_TRUE(hosts_.back()->Ready()) << "host " << name << " did not start";
        }
    }

    // The first token `host` accepts once the store is back. Its reconnection waits out a
    // backoff that grows and has jitter (and a loaded or sanitized run is slower still), so the
    // test asks again, bounded, rather than sleeping a fixed time. For a host that fails closed.
    Bytes AcceptedOnceBack(int host) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            Bytes token = GssClient::KerberosFromCache().Step();
            const Answer answer = hosts_[host]->Accept(token);
            if (answer.status != "ReplayStoreUnavailable" ||
                std::chrono::steady_clock::now() > deadline) {
                EXPECT_EQ(answer.status, "Ok") << "host " << host << ": " << answer.detail;
                return token;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMilliseconds / 3));
        }
    }

    std::unique_ptr<RedisServer> redis_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

TEST_F(ReplayFarmTest, ATokenAcceptedByOneHostIsRefusedByTheOthersInAnyWrapping) {
    const Bytes spnego = GssClient::KerberosFromCache().Step();
    EXPECT_EQ(hosts_[0]->Accept(spnego).status, "Ok");
    for (const int other : {1, 2}) {
        const Answer refused = hosts_[other]->Accept(spnego);
        EXPECT_EQ(refused.status, "OutOfSequence") << other;
        EXPECT_EQ(refused.native, static_cast<std::int32_t>(0x80090310)) << "SEC_E_OUT_OF_SEQUENCE";
        EXPECT_EQ(refused.detail, "replay seen by another host") << other;
    }
    const Bytes raw = GssClient::RawKerberosFromCache().Step();
    EXPECT_EQ(hosts_[1]->Accept(raw).status, "Ok");
    EXPECT_EQ(hosts_[0]->Accept(WrapInNegTokenInit(raw, 2)).status, "OutOfSequence");
    EXPECT_EQ(hosts_[2]->Accept(WrapInNegTokenInit(raw, 1)).status, "OutOfSequence");
}

TEST_F(ReplayFarmTest, ASlowOrDownStoreGetsEachPolicyAndServesAgainOnceBack) {
    for (const bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "stopped (slow)" : "killed (down)");
        if (slow) {
            redis_->Signal(SIGSTOP);
        } else {
            redis_->Stop();
        }
        const Answer closed = hosts_[0]->Accept(GssClient::KerberosFromCache().Step());
        EXPECT_EQ(closed.status, "ReplayStoreUnavailable");
        EXPECT_EQ(closed.native, static_cast<std::int32_t>(0x80090304))
            << "SEC_E_INTERNAL_ERROR, never the services' success";
        EXPECT_NE(closed.detail.find("replay store unavailable"), std::string::npos)
            << closed.detail;
        const Bytes token = GssClient::KerberosFromCache().Step();
        const Answer open = hosts_[2]->Accept(token);
        EXPECT_EQ(open.status, "Ok");
        EXPECT_NE(open.detail.find("own replay cache only"), std::string::npos) << open.detail;
        // Failing open still refuses what the host has seen itself.
        EXPECT_EQ(hosts_[2]->Accept(token).status, "OutOfSequence");

        if (slow) {
            redis_->Signal(SIGCONT);
        } else {
            redis_->Start();
        }
        AcceptedOnceBack(1);
        const Bytes after = AcceptedOnceBack(0);
        EXPECT_EQ(hosts_[1]->Accept(after).status, "OutOfSequence");
    }
}

// Each host keeps its own tags as well as the shared store's: a token it accepted is refused by
// it again while the store is away (under either policy) and after the store lost its data.
TEST_F(ReplayFarmTest, AHostNeverAcceptsATokenTwiceWhateverTheStoresState) {
    const Bytes closedToken = GssClient::KerberosFromCache().Step();
    const Bytes openToken = GssClient::KerberosFromCache().Step();
    ASSERT_EQ(hosts_[0]->Accept(closedToken).status, "Ok");
    ASSERT_EQ(hosts_[2]->Accept(openToken).status, "Ok");

    redis_->Signal(SIGSTOP);
    for (const auto& [host, token] : {std::pair{0, &closedToken}, std::pair{2, &openToken}}) {
        const Answer again = hosts_[host]->Accept(*token);
        EXPECT_EQ(again.status, "OutOfSequence") << "host " << host << " during a partition";
        EXPECT_EQ(again.detail, "replay seen by this process") << host;
    }
    redis_->Signal(SIGCONT);

    // No persistence: a restart forgets every tag.
    redis_->Stop();
    redis_->Start();
    for (const auto& [host, token] : {std::pair{0, &closedToken}, std::pair{2, &openToken}}) {
        EXPECT_EQ(hosts_[host]->Accept(*token).status, "OutOfSequence")
            << "host " << host << " after the store lost its data";
    }
    // The store is in use again all the same, by every host once its backoff ran out.
    AcceptedOnceBack(0);
    const Bytes after = AcceptedOnceBack(1);
    EXPECT_EQ(hosts_[0]->Accept(after).detail, "replay seen by another host");
}

// Threads of one process race for each token with each store: exactly one of them wins it.
TEST_F(ReplayFarmTest, ThreadsRacingForOneTokenLetExactlyOneThrough) {
    for (const ReplayStoreKind kind :
         {ReplayStoreKind::InProcess, ReplayStoreKind::Redis, ReplayStoreKind::SharedFile}) {
        SCOPED_TRACE(static_cast<int>(kind));
        AcceptorOptions options;
        options.keytab = RealmEnvironment::Realm().Path("keytab");
        options.replayStore.kind = kind;
        options.replayStore.address = StoreUrl(*redis_);
        options.replayStore.path = RealmEnvironment::Realm().Path("racing-table");
        options.replayStore.capacity = 4096;
        // Connections are made as threads need them; a loaded machine may take a while.
        options.replayStore.timeout = 2s;
        const AcceptorConfig::Created created = AcceptorConfig::Create(options);
        ASSERT_NE(created.config, nullptr) << Describe(created.result);
        constexpr int kThreads = 8;
        for (int round = 0; round < 5; ++round) {
            const std::string text = Base64Text(GssClient::KerberosFromCache().Step());
            std::atomic<int> accepted{0};
            std::atomic<int> replays{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&] {
                    Acceptor acceptor(created.config);
                    const Status status = acceptor.Step(text).status;
                    (status == Status::Ok ? accepted : replays) +=
                        status == Status::Ok || status == Status::OutOfSequence ? 1 : 0;
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            EXPECT_EQ(accepted.load(), 1);
            EXPECT_EQ(replays.load(), kThreads - 1);
        }
    }
}

// Two processes of one machine sharing a file instead: what one accepted, the other refuses.
TEST(SharedFileReplayTest, ATokenAcceptedByOneProcessIsRefusedByAnother) {
    const std::string store = "file:" + RealmEnvironment::Realm().Path("replay-table");
    Host first(store, "file-a", "closed");
    Host second(store, "file-b", "closed");
    ASSERT_TRUE(first.Ready() && second.Ready());
    const Bytes token = GssClient::KerberosFromCache().Step();
    EXPECT_EQ(first.Accept(token).status, "Ok");
    const Answer refused = second.Accept(token);
    EXPECT_EQ(refused.status, "OutOfSequence");
    EXPECT_EQ(refused.detail, "replay seen by another process");
    EXPECT_EQ(first.Accept(token).status, "OutOfSequence");
    EXPECT_EQ(second.Accept(GssClient::KerberosFromCache().Step()).status, "Ok");
}

TEST_F(ReplayFarmTest, TagsExpireAfterTheirLifetime) {
    const Bytes token = GssClient::KerberosFromCache().Step();
    EXPECT_EQ(hosts_[0]->Accept(token).status, "Ok");
    EXPECT_EQ(hosts_[1]->Accept(token).status, "OutOfSequence");
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kSkewMilliseconds + 200));
    // Host b's own cache is off under the guard, so only the tag's lifetime kept it out.
    EXPECT_EQ(hosts_[1]->Accept(token).status, "Ok");
}

}  // namespace
}  // namespace negauth::integration
