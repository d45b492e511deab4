// The Redis replay store with replicas, against real redis-servers and sentinels started here:
// with WAIT a tag counts only once a replica holds it (no replica: the policy decides), and
// behind sentinels the store follows a failover without being made again, a tag recorded
// before it still there after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/RedisSentinel.h"
#include "harness/RedisServer.h"
#include "replay/RedisReplayStore.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::GssClient;
using harness::RedisSentinel;
using harness::RedisServer;
using replay::Recorded;
using replay::RedisReplayStore;
using replay::ReplayTag;
using namespace std::chrono_literals;

const bool kRealm = RealmEnvironment::Register();

std::string Folder() {
    return RealmEnvironment::Realm().Path("");
}

// No wait before a replica's first sync (Redis waits 5 s by default for more replicas).
const std::vector<std::string> kQuickSync = {"--repl-diskless-sync-delay", "0"};

std::vector<std::string> ReplicaOf(const RedisServer& master) {
    std::vector<std::string> arguments = kQuickSync;
    arguments.insert(arguments.end(), {"--replicaof", "127.0.0.1", std::to_string(master.Port())});
    return arguments;
}

ReplayTag TagNumber(std::uint32_t n) {
    ReplayTag tag{};
    for (int i = 0; i < 4; ++i) {
        tag[i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    tag[31] = 0xa5;
    return tag;
}

// Until the replica carries the master's writes as they come (WAIT counts only the replicas that
// acknowledged them): after a diskless sync the master streams to a replica from its first
// acknowledgement, up to a second later, and the sync's own snapshot proves nothing; so each
// probe is a new write.
void AwaitSync(const RedisServer& master, const RedisServer& replica) {
    for (int i = 0; i < 300; ++i) {
        master.Cli({"set", "sync-probe", std::to_string(i)});
        std::this_thread::sleep_for(10ms);
        if (replica.Cli({"get", "sync-probe"}) == std::to_string(i) + "\n") {
            return;
        }
    }
    FAIL() << "the replica did not sync";
}

AcceptorConfig::Created WithWait(const RedisServer& master, ReplayStoreUnavailablePolicy policy) {
    AcceptorOptions options;
    options.keytab = RealmEnvironment::Realm().Path("keytab");
    options.replayStore.kind = ReplayStoreKind::Redis;
    options.replayStore.address = master.Url("wait:");
    options.replayStore.replicaWait = 150ms;
    options.replayStore.retryInterval = 0ms;
    options.replayStore.whenUnavailable = policy;
    return AcceptorConfig::Create(options);
}

Result AcceptOnce(const std::shared_ptr<const AcceptorConfig>& config, std::string token = "") {
    if (token.empty()) {
        ConvertUtf16ToUtf8(EncodeBase64(GssClient::KerberosFromCache().Step()), token);
    }
    Acceptor acceptor(config);
    return acceptor.Step(token);
}

// With a replica in sync a token is accepted once and refused after; with the replica stopped
// WAIT answers 0 after its time, and each policy does what docs/farm.md says.
TEST(ReplayRedisReplicaTest, WithWaitATagCountsOnceAReplicaHoldsIt) {
    RedisServer master(Folder(), kQuickSync);
    RedisServer replica(Folder(), ReplicaOf(master));
    AwaitSync(master, replica);
    const auto closed = WithWait(master, ReplayStoreUnavailablePolicy::FailClosed);
    const auto open = WithWait(master, ReplayStoreUnavailablePolicy::FailOpen);
    ASSERT_NE(closed.config, nullptr) << Describe(closed.result);
    ASSERT_NE(open.config, nullptr) << Describe(open.result);

    std::string token;
    ConvertUtf16ToUtf8(EncodeBase64(GssClient::KerberosFromCache().Step()), token);
    const Result first = AcceptOnce(closed.config, token);
    EXPECT_EQ(first.status, Status::Ok) << Describe(first);
    // The replica holds the tag: the SET reached it before the answer.
    const std::string keys = replica.Cli({"keys", "wait:*"});
    EXPECT_NE(keys.find("wait:"), std::string::npos) << keys;

    replica.Signal(SIGSTOP);
    const auto before = std::chrono::steady_clock::now();
    const Result refused = AcceptOnce(closed.config);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(refused.status, Status::ReplayStoreUnavailable) << Describe(refused);
    EXPECT_NE(refused.detail.message.find("WAIT answered 0"), std::string::npos)
        << refused.detail.message;
    EXPECT_GE(waited, 150ms);
    const Result accepted = AcceptOnce(open.config);
    EXPECT_EQ(accepted.status, Status::Ok) << Describe(accepted);
    EXPECT_NE(accepted.detail.message.find("WAIT answered 0"), std::string::npos)
        << accepted.detail.message;
    replica.Signal(SIGCONT);
}

// A master, its replica and three sentinels; checks go on through a failover that promotes the
// replica. The store is made once: it asks the sentinels again when the old master turns it
// away, serves again within seconds, and a tag recorded (with WAIT) before the failover is
// still a replay after it.
TEST(ReplayRedisReplicaTest, BehindSentinelsTheStoreFollowsAFailover) {
    RedisServer master(Folder(), kQuickSync);
    RedisServer replica(Folder(), ReplicaOf(master));
    // Never promoted: the one the failover must pick is known.
    std::vector<std::string> lowest = ReplicaOf(master);
    lowest.insert(lowest.end(), {"--replica-priority", "0"});
    RedisServer another(Folder(), lowest);
    AwaitSync(master, replica);
    AwaitSync(master, another);
    std::vector<std::unique_ptr<RedisSentinel>> sentinels;
    replay::RedisSentinels named{{}, RedisSentinel::kMaster};
    for (int i = 0; i < 3; ++i) {
        sentinels.push_back(std::make_unique<RedisSentinel>(Folder(), master.Port(), 2));
        named.addresses.push_back(sentinels.back()->Address());
    }
    std::unique_ptr<RedisReplayStore> store;
    std::string why;
    ASSERT_TRUE(RedisReplayStore::Create({}, "failover:", {1000ms, 200ms, 100ms, 100ms, 500ms},
                                         named, store, why))
        << why;
    // And one without WAIT, which the old master would go on answering until it is demoted.
    std::unique_ptr<RedisReplayStore> unwaited;
    ASSERT_TRUE(RedisReplayStore::Create({}, "failover:", {1000ms, 200ms, 100ms, 100ms, 0ms}, named,
                                         unwaited, why))
        << why;
    const ReplayTag before = TagNumber(0);
    ASSERT_EQ(store->Record(before, 60s, why), Recorded::Fresh) << why;

    std::atomic<bool> stop{false};
    std::atomic<int> fresh{0};
    std::atomic<int> unavailable{0};
    std::atomic<int> wrong{0};
    std::thread checking([&] {
        for (std::uint32_t n = 1; !stop; ++n) {
            std::string reason;
            switch (store->Record(TagNumber(n), 60s, reason)) {
                case Recorded::Fresh:
                    ++fresh;
                    break;
                case Recorded::Unavailable:
                    ++unavailable;
                    std::this_thread::sleep_for(5ms);
                    break;
                default:
                    ++wrong;
            }
        }
    });
    // Sentinels learn of the replica from the master's INFO: asked until they know one.
    std::string answer;
    for (int i = 0; i < 100 && answer.find("OK") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        answer = sentinels[0]->Cli({"sentinel", "failover", RedisSentinel::kMaster});
    }
    ASSERT_NE(answer.find("OK"), std::string::npos) << answer;
    const auto failedOver = std::chrono::steady_clock::now();
    while (sentinels[0]->MasterPort() != replica.Port() &&
           std::chrono::steady_clock::now() - failedOver < 10s) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(sentinels[0]->MasterPort(), replica.Port());
    // Serving again, on the new master: a fresh tag lands there within seconds.
    const auto landsOnTheNewMaster = [&](RedisReplayStore& on, std::uint32_t n) {
        for (; std::chrono::steady_clock::now() - failedOver < 8s; ++n) {
            if (on.Record(TagNumber(n), 60s, why) == Recorded::Fresh &&
                replica.Cli({"exists", "failover:" + replay::HexOf(TagNumber(n))}) == "1\n") {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    const bool moved = landsOnTheNewMaster(*store, 0x1000000);
    const auto followed = std::chrono::steady_clock::now() - failedOver;
    EXPECT_TRUE(landsOnTheNewMaster(*unwaited, 0x2000000)) << "without WAIT";
    RecordProperty("unwaited_followed_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - failedOver)
                                        .count()));
    const int freshAfter = fresh.load();
    std::this_thread::sleep_for(100ms);
    stop = true;
    checking.join();
    EXPECT_TRUE(moved) << "the store did not follow the failover; " << unavailable.load()
                       << " checks unavailable";
    EXPECT_GT(fresh.load(), freshAfter) << "the other thread's checks stopped";
    EXPECT_EQ(wrong.load(), 0);
    RecordProperty(
        "followed_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(followed).count()));
    RecordProperty("unavailable", unavailable.load());
    EXPECT_EQ(store->Record(before, 60s, why), Recorded::Replayed) << why;
}

}  // namespace
}  // namespace negauth::integration
