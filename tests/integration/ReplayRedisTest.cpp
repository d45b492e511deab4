// The Redis replay store as it is deployed, against real redis-servers started here: a store
// far away (a forwarder that delays every byte) with a login still serves from the first check;
// the threads of a process share one connection; passwords (in the address, in a file, for an
// ACL user) log in, and every way a store refuses (no password, a wrong one, a replica, a
// refused port, no answer in time) is named in the detail, which never holds the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "common/Utf8Codec.h"
#include "harness/DelayedForwarder.h"
#include "harness/GssClient.h"
#include "harness/Loopback.h"
#include "harness/RedisServer.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::DelayedForwarder;
using harness::GssClient;
using harness::RedisServer;
using namespace std::chrono_literals;

const bool kRealm = RealmEnvironment::Register();

// Spaces and an '@' to show the address's escapes and its last '@' at work.
constexpr const char* kPassword = "s3cret @pass";
constexpr const char* kPasswordInUrl = "s3cret%20%40pass";
constexpr const char* kAlicePassword = "alice-only-Pw";

std::string Base64Text(const Bytes& bytes) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(bytes), text);
    return text;
}

AcceptorConfig::Created Create(const std::string& address, const std::string& user = "",
                               const std::string& passwordFile = "") {
    AcceptorOptions options;
    options.keytab = RealmEnvironment::Realm().Path("keytab");
    options.replayStore.kind = ReplayStoreKind::Redis;
    options.replayStore.address = address;
    options.replayStore.user = user;
    options.replayStore.passwordFile = passwordFile;
    options.replayStore.retryInterval = 200ms;
    return AcceptorConfig::Create(options);
}

Result AcceptOnce(const std::shared_ptr<const AcceptorConfig>& config) {
    Acceptor acceptor(config);
    return acceptor.Step(Base64Text(GssClient::KerberosFromCache().Step()));
}

// redis-cli's "connected_clients", the asking redis-cli counted.
int ConnectedClients(const RedisServer& redis, const std::string& password = "") {
    const std::string info = redis.Cli({"info", "clients"}, password);
    const std::size_t at = info.find("connected_clients:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 18));
}

std::string Folder() {
    return RealmEnvironment::Realm().Path("");
}

// At 60 ms round trip, with the default 100 ms deadline: the login takes one round trip and
// each check one more, and the deadlines are apart, so a host made under the delay serves.
TEST(ReplayRedisTest, AStoreFarAwayWithALoginServesFromTheFirstCheck) {
    RedisServer redis(Folder(), {"--requirepass", kPassword});
    DelayedForwarder far(redis.Port(), 30ms);
    const auto created = Create("redis://:" + std::string(kPasswordInUrl) +
                                "@127.0.0.1:" + std::to_string(far.Port()) + "/far:");
    ASSERT_NE(created.config, nullptr) << Describe(created.result);
    for (int i = 0; i < 3; ++i) {
        const Result result = AcceptOnce(created.config);
        EXPECT_EQ(result.status, Status::Ok) << Describe(result);
    }
}

// Threads that ask at once (a few milliseconds away, so that they overlap) share one
// connection, their checks pipelined on it.
TEST(ReplayRedisTest, TheThreadsOfAProcessShareOneConnection) {
    RedisServer redis(Folder());
    DelayedForwarder near(redis.Port(), 5ms);
    const auto created = Create("redis://127.0.0.1:" + std::to_string(near.Port()) + "/near:");
    ASSERT_NE(created.config, nullptr) << Describe(created.result);
    constexpr int kThreads = 8;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) {
                accepted += AcceptOnce(created.config).status == Status::Ok ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(accepted.load(), 3 * kThreads);
    // Ours and redis-cli's.
    EXPECT_EQ(ConnectedClients(redis), 2);
}

// The asynchronous step: while the store cannot answer (stopped), StepAsync returns at once
// and the thread goes on serving others (an NTLM leg, answered before StepAsync returns); once
// the store answers, every waiting exchange completes.
TEST(ReplayRedisTest, AnAsynchronousStepLeavesItsThreadFreeWhileTheStoreIsAway) {
    RedisServer redis(Folder());
    AcceptorOptions options;
    options.keytab = RealmEnvironment::Realm().Path("keytab");
    options.replayStore.kind = ReplayStoreKind::Redis;
    options.replayStore.address = redis.Url("async:");
    // Longer than the store is stopped for: the checks wait for it, none times out.
    options.replayStore.timeout = 10s;
    const auto created = AcceptorConfig::Create(options);
    ASSERT_NE(created.config, nullptr) << Describe(created.result);
    ASSERT_EQ(AcceptOnce(created.config).status, Status::Ok);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Result> results;
    constexpr int kWaiting = 10;
    std::vector<Acceptor> acceptors;
    for (int i = 0; i < kWaiting; ++i) {
        acceptors.emplace_back(created.config);
    }
    std::vector<std::string> tokens;
    for (int i = 0; i < kWaiting; ++i) {
        tokens.push_back(Base64Text(GssClient::KerberosFromCache().Step()));
    }
    redis.Signal(SIGSTOP);
    for (int i = 0; i < kWaiting; ++i) {
        acceptors[i].StepAsync(tokens[i], [&](Result result) {
            std::lock_guard<std::mutex> held(lock);
            results.push_back(std::move(result));
            changed.notify_all();
        });
    }
    GssClient ntlm = GssClient::WithPassword(
        harness::ClientMechanism::Ntlm,
        std::string(harness::TestRealm::kNtlmDomain) + "\\" + harness::TestRealm::kAlice.name,
        harness::TestRealm::kAlice.password);
    Acceptor other(created.config);
    bool answered = false;
    other.StepAsync(Base64Text(ntlm.Step()), [&](Result result) {
        EXPECT_EQ(result.status, Status::ContinueNeeded) << Describe(result);
        answered = true;
    });
    EXPECT_TRUE(answered) << "a leg that needs no store waited";
    {
        std::lock_guard<std::mutex> held(lock);
        EXPECT_TRUE(results.empty()) << "answered while the store was stopped";
    }
    redis.Signal(SIGCONT);
    std::unique_lock<std::mutex> held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return results.size() == kWaiting; }));
    for (const Result& result : results) {
        EXPECT_EQ(result.status, Status::Ok) << Describe(result);
    }
    held.unlock();

    // A replay, through the same path.
    Acceptor again(created.config);
    std::promise<Result> replayed;
    again.StepAsync(tokens[0], [&](Result result) { replayed.set_value(std::move(result)); });
    EXPECT_EQ(replayed.get_future().get().status, Status::OutOfSequence);
}

// Every process of these tests connects to the server it names; a server of a test's own.
TEST(ReplayRedisTest, APasswordFromTheAddressOrAFileLogsIn) {
    RedisServer redis(Folder(), {"--requirepass", kPassword, "--user", "alice", "on",
                                 std::string(">") + kAlicePassword, "~*", "+@all"});
    const std::string host = "127.0.0.1:" + std::to_string(redis.Port());
    const std::string file = RealmEnvironment::Realm().Path("redis-password");
    std::ofstream(file) << kAlicePassword << "\n";
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    for (const auto& [address, user, passwordFile] : {
             std::tuple<std::string, std::string, std::string>{
                 "redis://:" + std::string(kPasswordInUrl) + "@" + host, "", ""},
             {"redis://alice:" + std::string(kAlicePassword) + "@" + host, "", ""},
             {"redis://" + host, "alice", file},
             {"redis://alice@" + host, "", file},
         }) {
        SCOPED_TRACE(address + " " + user + " " + passwordFile);
        const auto created = Create(address, user, passwordFile);
        ASSERT_NE(created.config, nullptr) << Describe(created.result);
        const Result result = AcceptOnce(created.config);
        EXPECT_EQ(result.status, Status::Ok) << Describe(result);
    }
    // A file others may read is refused before anything is read from it.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    const auto refused = Create("redis://" + host, "alice", file);
    EXPECT_EQ(refused.config, nullptr);
    EXPECT_EQ(refused.result.status, Status::InvalidParameter);
    EXPECT_NE(refused.result.detail.message.find("read by others"), std::string::npos)
        << refused.result.detail.message;
}

TEST(ReplayRedisTest, EveryRefusalNamesItsCauseAndNeverThePassword) {
    RedisServer secured(Folder(), {"--requirepass", kPassword});
    RedisServer master(Folder());
    RedisServer replica(Folder(), {"--replicaof", "127.0.0.1", std::to_string(master.Port())});
    RedisServer stopped(Folder());
    const auto at = [](const RedisServer& server) {
        return "127.0.0.1:" + std::to_string(server.Port());
    };
    const std::string nobody = "127.0.0.1:" + std::to_string(harness::FreeLoopbackPort());

    struct Case {
        std::string address;
        const char* named;
    };
    const std::vector<Case> cases = {
        {"redis://" + at(secured), "NOAUTH"},
        {"redis://:wrong-" + std::string(kPasswordInUrl) + "@" + at(secured), "WRONGPASS"},
        {"redis://" + at(replica), "READONLY"},
        {"redis://" + nobody, "Connection refused"},
        {"redis://" + at(stopped), "timeout"},
    };
    std::vector<std::shared_ptr<const AcceptorConfig>> configs;
    for (const Case& c : cases) {
        const auto created = Create(c.address);
        EXPECT_NE(created.config, nullptr) << c.address << ": " << Describe(created.result);
        configs.push_back(created.config);
    }
    // Connected first, so that the last store's wait is the command's.
    std::this_thread::sleep_for(100ms);
    stopped.Signal(SIGSTOP);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        if (configs[i] == nullptr) {
            continue;
        }
        const Result result = AcceptOnce(configs[i]);
        EXPECT_EQ(result.status, Status::ReplayStoreUnavailable) << Describe(result);
        EXPECT_NE(result.detail.message.find(cases[i].named), std::string::npos)
            << result.detail.message;
        EXPECT_EQ(result.detail.message.find("s3cret"), std::string::npos) << result.detail.message;
    }
    stopped.Signal(SIGCONT);
}

}  // namespace
}  // namespace negauth::integration
