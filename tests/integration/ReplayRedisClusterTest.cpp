// The Redis replay store over a Redis Cluster of three masters started here: the tags spread
// over every master and a tag one host recorded is a replay to another; a slot moved during use
// (ASK while it migrates, MOVED after) is followed, with no false refusal and no replay let in;
// a master that is down fails the checks of its slots only, named, under each policy, and a
// cluster that no longer serves every slot says CLUSTERDOWN.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/Process.h"
#include "harness/RedisCluster.h"
#include "replay/RedisClusterReplayStore.h"
#include "replay/RedisSlot.h"
#include "replay/ReplayTag.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::GssClient;
using harness::RedisCluster;
using replay::Recorded;
using replay::RedisClusterReplayStore;
using replay::ReplayTag;
using namespace std::chrono_literals;

const bool kRealm = RealmEnvironment::Register();

constexpr const char* kPassword = "cluster-Pw";
constexpr auto kLifetime = 60s;

std::string Folder(const std::string& name) {
    return RealmEnvironment::Realm().Path(name);
}

ReplayTag TagNumber(std::uint32_t n) {
    ReplayTag tag{};
    for (int i = 0; i < 4; ++i) {
        tag[i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    tag[31] = 0x5c;
    return tag;
}

std::unique_ptr<RedisClusterReplayStore> Store(const RedisCluster& cluster,
                                               const std::string& prefix,
                                               const std::string& password = "") {
    replay::RedisEndpoint login;
    login.password = SecretBytes(password);
    std::unique_ptr<RedisClusterReplayStore> store;
    std::string why;
    // One seed is enough: the map names the others.
    EXPECT_TRUE(RedisClusterReplayStore::Create({cluster.Addresses().front()}, std::move(login),
                                                prefix, {1000ms, 500ms, 200ms, 400ms, 0ms}, store,
                                                why))
        << why;
    return store;
}

// Every tag asked at once (pipelined over the masters' connections); the answers in order.
std::vector<std::pair<Recorded, std::string>> RecordAll(RedisClusterReplayStore& store,
                                                        const std::vector<ReplayTag>& tags) {
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::pair<Recorded, std::string>> answers(tags.size());
    std::size_t left = tags.size();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        store.RecordAsync(tags[i], kLifetime, [&, i](Recorded answer, std::string why) {
            std::lock_guard<std::mutex> guard(lock);
            answers[i] = {answer, std::move(why)};
            if (--left == 0) {
                done.notify_one();
            }
        });
    }
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return left == 0; });
    return answers;
}

Recorded RecordOne(RedisClusterReplayStore& store, const ReplayTag& tag, std::string& why) {
    return store.Record(tag, kLifetime, why);
}

// The next tag from `from` on whose key falls in `slot`.
ReplayTag TagInSlot(const std::string& prefix, int slot, std::uint32_t& from) {
    for (;; ++from) {
        const ReplayTag tag = TagNumber(from);
        if (replay::SlotOfKey(prefix + replay::HexOf(tag)) == slot) {
            ++from;
            return tag;
        }
    }
}

// With a password on every node: the store logs in to each master it routes to.
TEST(ReplayRedisClusterTest, TagsSpreadOverEveryMasterAndAreReplaysToAnotherHost) {
    RedisCluster cluster(Folder("spread"), 3,
                         {"--requirepass", kPassword, "--masterauth", kPassword}, kPassword);
    const std::string prefix = "spread:";
    // The slot of a key as the cluster computes it, for a few of the store's keys.
    for (std::uint32_t n = 0; n < 8; ++n) {
        const std::string key = prefix + replay::HexOf(TagNumber(n));
        EXPECT_EQ(replay::SlotOfKey(key), cluster.SlotOf(key)) << key;
    }
    constexpr std::uint32_t kTags = 300;
    std::vector<ReplayTag> tags;
    for (std::uint32_t n = 0; n < kTags; ++n) {
        tags.push_back(TagNumber(n));
    }
    const auto hostA = Store(cluster, prefix, kPassword);
    const auto hostB = Store(cluster, prefix, kPassword);
    ASSERT_NE(hostA, nullptr);
    ASSERT_NE(hostB, nullptr);
    for (const auto& [answer, why] : RecordAll(*hostA, tags)) {
        ASSERT_EQ(answer, Recorded::Fresh) << why;
    }
    long total = 0;
    for (std::size_t i = 0; i < cluster.Size(); ++i) {
        const long keys = cluster.Keys(i);
        RecordProperty("keys_on_master_" + std::to_string(i), static_cast<int>(keys));
        // About a third each.
        EXPECT_GE(keys, static_cast<long>(kTags) / 6) << "master " << i;
        total += keys;
    }
    EXPECT_EQ(total, static_cast<long>(kTags));
    for (const auto& [answer, why] : RecordAll(*hostB, tags)) {
        EXPECT_EQ(answer, Recorded::Replayed) << why;
    }
    // And to the host that recorded them.
    std::string why;
    EXPECT_EQ(RecordOne(*hostA, tags.front(), why), Recorded::Replayed) << why;
}

void Openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), harness::FindProgram("openssl"));
    const harness::ProcessResult result = harness::RunProcess(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// A P-256 key and a certificate in `folder` for `subject`, signed by the folder's ca (self-signed
// when `extensions` is empty).
void Certificate(const std::string& folder, const std::string& name, const std::string& subject,
                 const std::string& extensions) {
    const std::string key = folder + "/" + name + ".key";
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
    if (extensions.empty()) {
        Openssl({"req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "2", "-out",
                 folder + "/" + name + ".crt"});
        return;
    }
    std::ofstream(folder + "/" + name + ".ext") << extensions << "\n";
    Openssl({"req", "-new", "-key", key, "-subj", subject, "-out", folder + "/" + name + ".csr"});
    Openssl({"x509", "-req", "-in", folder + "/" + name + ".csr", "-CA", folder + "/ca.crt",
             "-CAkey", folder + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
             folder + "/" + name + ".ext", "-out", folder + "/" + name + ".crt"});
}

// Every node over TLS only, the cluster's bus too, each asking for the client's certificate:
// the store speaks TLS, checks each master's certificate for the address the map gives, and
// logs in, on every connection it makes.
TEST(ReplayRedisClusterTest, EveryMasterIsReachedOverTls) {
    const std::string folder = Folder("tls");
    std::filesystem::create_directories(folder);
    Certificate(folder, "ca", "/CN=negauth test CA", "");
    // The nodes show theirs to each other on the bus too: for a server and a client.
    Certificate(folder, "node", "/CN=redis",
                "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth");
    Certificate(folder, "client", "/CN=negauth", "extendedKeyUsage=clientAuth");
    const std::vector<std::string> tls = {"--cacert", folder + "/ca.crt",
                                          "--cert",   folder + "/client.crt",
                                          "--key",    folder + "/client.key"};
    std::vector<std::string> cli = {"--tls"};
    cli.insert(cli.end(), tls.begin(), tls.end());
    RedisCluster cluster(
        folder, 3,
        {"--tls-cert-file", folder + "/node.crt", "--tls-key-file", folder + "/node.key",
         "--tls-ca-cert-file", folder + "/ca.crt", "--tls-cluster", "yes", "--requirepass",
         kPassword, "--masterauth", kPassword},
        kPassword, harness::RedisServer::Transport::Tls, cli);
    std::unique_ptr<RedisClusterReplayStore> stores[2];
    for (auto& store : stores) {
        replay::RedisEndpoint login;
        login.password = SecretBytes(std::string_view(kPassword));
        login.caFile = folder + "/ca.crt";
        login.certificateFile = folder + "/client.crt";
        login.keyFile = folder + "/client.key";
        std::string why;
        ASSERT_TRUE(RedisClusterReplayStore::Create(
            {"rediss://" + cluster.Addresses().front()}, std::move(login),
            "tls:", {1000ms, 500ms, 200ms, 400ms, 0ms}, store, why))
            << why;
    }
    std::vector<ReplayTag> tags;
    for (std::uint32_t n = 0; n < 60; ++n) {
        tags.push_back(TagNumber(n));
    }
    for (const auto& [answer, why] : RecordAll(*stores[0], tags)) {
        ASSERT_EQ(answer, Recorded::Fresh) << why;
    }
    for (std::size_t i = 0; i < cluster.Size(); ++i) {
        EXPECT_GT(cluster.Keys(i), 0) << "master " << i;
    }
    for (const auto& [answer, why] : RecordAll(*stores[1], tags)) {
        EXPECT_EQ(answer, Recorded::Replayed) << why;
    }
}

// A slot moves from one master to another while two hosts use it, with stale maps: while it
// migrates its old master answers ASK for a key it no longer holds, after it MOVED. Every new
// tag is recorded, every old one stays a replay.
TEST(ReplayRedisClusterTest, ASlotMovedDuringUseIsFollowed) {
    RedisCluster cluster(Folder("moved"), 3);
    const std::string prefix = "moved:";
    const auto hostA = Store(cluster, prefix);
    const auto hostB = Store(cluster, prefix);
    std::uint32_t next = 0;
    const int slot = replay::SlotOfKey(prefix + replay::HexOf(TagNumber(0)));
    const std::size_t from = cluster.OwnerOf(slot);
    const std::size_t to = (from + 1) % cluster.Size();
    const ReplayTag before = TagInSlot(prefix, slot, next);
    std::string why;
    // Both hosts know the map before it changes.
    ASSERT_EQ(RecordOne(*hostA, before, why), Recorded::Fresh) << why;
    ASSERT_EQ(RecordOne(*hostB, before, why), Recorded::Replayed) << why;

    cluster.BeginMove(slot, to);
    const long keysAtTarget = cluster.Keys(to);
    const ReplayTag during = TagInSlot(prefix, slot, next);
    EXPECT_EQ(RecordOne(*hostA, during, why), Recorded::Fresh) << why;
    // It went to the importing master, after ASKING.
    EXPECT_EQ(cluster.Keys(to), keysAtTarget + 1);
    EXPECT_EQ(RecordOne(*hostB, during, why), Recorded::Replayed) << why;
    EXPECT_EQ(RecordOne(*hostB, before, why), Recorded::Replayed) << why;

    cluster.FinishMove(slot, to);
    ASSERT_EQ(cluster.OwnerOf(slot), to);
    for (const auto& host : {hostA.get(), hostB.get()}) {
        EXPECT_EQ(RecordOne(*host, before, why), Recorded::Replayed) << why;
        EXPECT_EQ(RecordOne(*host, during, why), Recorded::Replayed) << why;
        const ReplayTag after = TagInSlot(prefix, slot, next);
        EXPECT_EQ(RecordOne(*host, after, why), Recorded::Fresh) << why;
    }
    // `before` migrated, `during` and the two `after`s.
    EXPECT_EQ(cluster.Keys(to), keysAtTarget + 4);
}

// With replicaWait each SET is followed by WAIT on its master's connection: a tag of the master
// that has a replica counts once the replica holds it, one of a master without is the store's
// failure, named with the node. When the master goes, the cluster promotes the replica and the
// store follows it, the tag still there.
TEST(ReplayRedisClusterTest, AReplicaWaitKeepsATagThroughItsMastersFailover) {
    // No wait before the replica's first sync (a master waits 5 s by default for more).
    RedisCluster cluster(Folder("wait"), 3, {"--repl-diskless-sync-delay", "0"});
    const std::size_t replica = cluster.AddReplica(0);
    const std::string prefix = "wait:";
    replay::RedisEndpoint login;
    std::unique_ptr<RedisClusterReplayStore> store;
    std::string why;
    ASSERT_TRUE(RedisClusterReplayStore::Create(cluster.Addresses(), std::move(login), prefix,
                                                {1000ms, 500ms, 200ms, 400ms, 300ms}, store, why))
        << why;
    std::uint32_t next = 0;
    const ReplayTag replicated = TagInSlot(prefix, 0, next);
    const ReplayTag alone = TagInSlot(prefix, 16383, next);
    ASSERT_EQ(cluster.OwnerOf(0), 0u);
    ASSERT_NE(cluster.OwnerOf(16383), 0u);
    EXPECT_EQ(RecordOne(*store, replicated, why), Recorded::Fresh) << why;
    EXPECT_EQ(cluster.Keys(replica), 1);
    EXPECT_EQ(RecordOne(*store, replicated, why), Recorded::Replayed) << why;
    why.clear();
    EXPECT_EQ(RecordOne(*store, alone, why), Recorded::Unavailable);
    EXPECT_NE(why.find("WAIT answered 0"), std::string::npos) << why;
    EXPECT_NE(why.find(cluster.Node(cluster.OwnerOf(16383)).Address()), std::string::npos) << why;

    cluster.Node(0).Stop();
    const auto stopped = std::chrono::steady_clock::now();
    Recorded answer = Recorded::Unavailable;
    while (answer != Recorded::Replayed && std::chrono::steady_clock::now() < stopped + 15s) {
        std::this_thread::sleep_for(50ms);
        answer = RecordOne(*store, replicated, why);
    }
    ASSERT_EQ(answer, Recorded::Replayed) << why;
    RecordProperty("followed_after_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - stopped)
                                        .count()));
    // The promoted replica serves the slot now, itself without a replica.
    why.clear();
    EXPECT_EQ(RecordOne(*store, TagInSlot(prefix, 0, next), why), Recorded::Unavailable);
    EXPECT_NE(why.find("WAIT answered 0"), std::string::npos) << why;
    EXPECT_NE(why.find(cluster.Node(replica).Address()), std::string::npos) << why;
}

Result AcceptOnce(const std::shared_ptr<const AcceptorConfig>& config, const Bytes& token) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(token), text);
    Acceptor acceptor(config);
    return acceptor.Step(text);
}

// A token whose tag falls on master `index` of a cluster whose slots are split evenly.
Bytes TokenForMaster(const RedisCluster& cluster, std::size_t index, const std::string& prefix) {
    for (;;) {
        Bytes token = GssClient::KerberosFromCache().Step();
        const auto tag = replay::TagOfToken(token);
        const int slot = replay::SlotOfKey(prefix + replay::HexOf(*tag));
        if (cluster.OwnerOf(slot) == index) {
            return token;
        }
    }
}

TEST(ReplayRedisClusterTest, AMasterDownFailsItsSlotsOnlyUnderEachPolicy) {
    RedisCluster cluster(Folder("down"), 3);
    const std::string prefix = "down:";
    std::shared_ptr<const AcceptorConfig> configs[2];
    for (const auto policy :
         {ReplayStoreUnavailablePolicy::FailClosed, ReplayStoreUnavailablePolicy::FailOpen}) {
        AcceptorOptions options;
        options.keytab = RealmEnvironment::Realm().Path("keytab");
        options.replayStore.kind = ReplayStoreKind::Redis;
        options.replayStore.clusterNodes = cluster.Addresses();
        options.replayStore.keyPrefix = prefix;
        options.replayStore.retryInterval = 200ms;
        options.replayStore.whenUnavailable = policy;
        const auto created = AcceptorConfig::Create(options);
        ASSERT_NE(created.config, nullptr) << Describe(created.result);
        configs[policy == ReplayStoreUnavailablePolicy::FailOpen ? 1 : 0] = created.config;
        EXPECT_EQ(AcceptOnce(created.config, TokenForMaster(cluster, 0, prefix)).status,
                  Status::Ok);
    }
    const std::string down = cluster.Node(2).Address();
    cluster.Node(2).Stop();
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open ? "FailOpen" : "FailClosed");
        const Result refused = AcceptOnce(configs[open], TokenForMaster(cluster, 2, prefix));
        EXPECT_EQ(refused.status, open ? Status::Ok : Status::ReplayStoreUnavailable)
            << Describe(refused);
        EXPECT_NE(refused.detail.message.find("Connection refused"), std::string::npos)
            << refused.detail.message;
        EXPECT_NE(refused.detail.message.find(down), std::string::npos) << refused.detail.message;
        // The other masters' slots are served as before.
        const Result served = AcceptOnce(configs[open], TokenForMaster(cluster, 1, prefix));
        EXPECT_EQ(served.status, Status::Ok) << Describe(served);
        EXPECT_TRUE(served.detail.message.empty()) << served.detail.message;
    }
    // Once the others judge the master failed (a second without an answer), the cluster serves
    // no slot until it is back, and says so.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (cluster.Cli(0, {"cluster", "info"}).find("cluster_state:fail") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    const Result clusterDown = AcceptOnce(configs[0], TokenForMaster(cluster, 0, prefix));
    EXPECT_EQ(clusterDown.status, Status::ReplayStoreUnavailable) << Describe(clusterDown);
    EXPECT_NE(clusterDown.detail.message.find("CLUSTERDOWN"), std::string::npos)
        << clusterDown.detail.message;
}

}  // namespace
}  // namespace negauth::integration
