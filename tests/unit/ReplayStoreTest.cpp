// The replay stores' parts that need no server: reading a store's address, which options a
// guard refuses, and the in-process store's answers over a tag's lifetime.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "replay/InProcessReplayStore.h"
#include "replay/RedisReplayStore.h"
#include "replay/ReplayGuard.h"

namespace negauth::replay {
namespace {

using namespace std::chrono_literals;

TEST(ReplayStoreTest, AddressesAreReadOrRefused) {
    const struct {
        const char* text;
        const char* host;  // null: refused
        const char* port;
        const char* prefix;
    } cases[] = {
        {"cache.example", "cache.example", "6379", ""},
        {"10.0.0.5:6380", "10.0.0.5", "6380", ""},
        {"[::1]:7000", "::1", "7000", ""},
        {"[::1]", "::1", "6379", ""},
        {"redis://cache:6390/", "cache", "6390", ""},
        {"redis://cache/www-example:", "cache", "6379", "www-example:"},
        {"", nullptr, "", ""},
        {"redis://", nullptr, "", ""},
        {"cache:", nullptr, "", ""},
        {"cache:port", nullptr, "", ""},
        {"cache:123456", nullptr, "", ""},
        {"[::1", nullptr, "", ""},
        {"[::1]x", nullptr, "", ""},
        {"rediss://cache", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        RedisEndpoint endpoint;
        std::string why;
        const bool read = RedisEndpoint::Parse(c.text, endpoint, why);
        ASSERT_EQ(read, c.host != nullptr) << c.text << ": " << why;
        if (read) {
            EXPECT_EQ(endpoint.host, c.host) << c.text;
            EXPECT_EQ(endpoint.port, c.port) << c.text;
            EXPECT_EQ(endpoint.prefix, c.prefix) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

TEST(ReplayStoreTest, AGuardIsRefusedForOptionsItCannotServe) {
    ReplayStoreOptions redis;
    redis.kind = ReplayStoreKind::Redis;
    redis.address = "redis://cache:port/";
    ReplayStoreOptions noSkew;
    noSkew.kind = ReplayStoreKind::InProcess;
    noSkew.clockSkew = 0ms;
    ReplayStoreOptions noTimeout;
    noTimeout.kind = ReplayStoreKind::InProcess;
    noTimeout.timeout = 0ms;
    for (const ReplayStoreOptions& options : {redis, noSkew, noTimeout}) {
        std::unique_ptr<ReplayGuard> guard;
        std::string why;
        EXPECT_EQ(ReplayGuard::Create(options, guard, why), Status::InvalidParameter);
        EXPECT_EQ(guard, nullptr);
        EXPECT_FALSE(why.empty());
    }
    std::unique_ptr<ReplayGuard> none;
    std::string why;
    EXPECT_EQ(ReplayGuard::Create(ReplayStoreOptions{}, none, why), Status::Ok);
    EXPECT_EQ(none, nullptr);
}

TEST(ReplayStoreTest, AnInProcessTagIsAReplayForItsLifetimeOnly) {
    InProcessReplayStore store;
    ReplayTag first{};
    first[0] = 1;
    ReplayTag second = first;
    second[31] = 2;
    std::string why;
    EXPECT_EQ(store.Record(first, 150ms, why), Recorded::Fresh);
    EXPECT_EQ(store.Record(first, 150ms, why), Recorded::Replayed);
    EXPECT_EQ(store.Record(second, 150ms, why), Recorded::Fresh);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(store.Record(first, 150ms, why), Recorded::Fresh);
    EXPECT_EQ(store.Record(first, 150ms, why), Recorded::Replayed);
}

}  // namespace
}  // namespace negauth::replay
