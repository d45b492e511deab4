// The replay stores' parts that need no server: reading a store's address, which options a
// guard refuses, and the in-process store's answers over a tag's lifetime.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
        {"redis://:pw@cache/p:", "cache", "6379", "p:"},
        {"redis://alice:p%40ss%3Aw@rd@[::1]:7000", "::1", "7000", ""},
        {"redis://alice@cache", "cache", "6379", ""},
        {"redis://:pw%4@cache", nullptr, "", ""},
        {"redis://:pw%zz@cache", nullptr, "", ""},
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
            EXPECT_EQ(why.find("pw"), std::string::npos) << why;
        }
    }
    // The user information ends at the last '@'; escapes are decoded.
    RedisEndpoint endpoint;
    std::string why;
    ASSERT_TRUE(RedisEndpoint::Parse("redis://alice:p%40ss%3Aw@rd@cache", endpoint, why));
    EXPECT_EQ(endpoint.user, "alice");
    EXPECT_EQ(endpoint.password.view(), "p@ss:w@rd");
    ASSERT_TRUE(RedisEndpoint::Parse("redis://:only-password@cache", endpoint, why));
    EXPECT_EQ(endpoint.user, "");
    EXPECT_EQ(endpoint.password.view(), "only-password");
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
    ReplayStoreOptions noConnectTimeout;
    noConnectTimeout.kind = ReplayStoreKind::Redis;
    noConnectTimeout.address = "127.0.0.1";
    noConnectTimeout.connectTimeout = 0ms;
    for (const ReplayStoreOptions& options : {redis, noSkew, noTimeout, noConnectTimeout}) {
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

// As SHA-256s are spread: every byte from a 64-bit mix of the number.
ReplayTag SpreadTag(std::uint64_t n) {
    ReplayTag tag{};
    for (std::size_t i = 0; i < tag.size(); i += 8) {
        std::uint64_t z = (n * 4 + i / 8 + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(tag.data() + i, &z, sizeof z);
    }
    return tag;
}

// Up to its capacity every tag is held, none refused; at it, the next is refused as full and
// none held is dropped; once generations have expired the room is there again.
TEST(ReplayStoreTest, AnInProcessStoreHoldsItsCapacityAndRefusesBeyond) {
    // Few enough to be filled well within the lifetime, under a sanitizer too.
    constexpr std::uint64_t kCapacity = 20'000;
    constexpr auto kLifetime = 1s;
    InProcessReplayStore store(kCapacity);
    std::string why;
    std::uint64_t refused = 0;
    for (std::uint64_t n = 0; n < kCapacity; ++n) {
        refused += store.Record(SpreadTag(n), kLifetime, why) == Recorded::Fresh ? 0 : 1;
    }
    EXPECT_EQ(refused, 0u) << why;
    EXPECT_EQ(store.Size(), kCapacity);
    EXPECT_EQ(store.Record(SpreadTag(kCapacity), kLifetime, why), Recorded::Full);
    EXPECT_NE(why.find("replay store full"), std::string::npos) << why;
    for (std::uint64_t n = 0; n < kCapacity; n += 97) {
        ASSERT_EQ(store.Record(SpreadTag(n), kLifetime, why), Recorded::Replayed) << n;
    }
    std::this_thread::sleep_for(kLifetime + 300ms);
    EXPECT_EQ(store.Record(SpreadTag(kCapacity), kLifetime, why), Recorded::Fresh);
    EXPECT_LT(store.Size(), kCapacity / 2);
}

// Tags of different lifetimes in one store (every configuration of a process shares it): each
// lives its own.
TEST(ReplayStoreTest, TagsOfDifferentLifetimesEachLiveTheirOwn) {
    InProcessReplayStore store;
    std::string why;
    ASSERT_EQ(store.Record(SpreadTag(1), 10min, why), Recorded::Fresh);
    ASSERT_EQ(store.Record(SpreadTag(2), 100ms, why), Recorded::Fresh);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(store.Record(SpreadTag(1), 100ms, why), Recorded::Replayed);
    EXPECT_EQ(store.Record(SpreadTag(2), 10min, why), Recorded::Fresh);
    EXPECT_EQ(store.Record(SpreadTag(2), 10min, why), Recorded::Replayed);
}

}  // namespace
}  // namespace negauth::replay
