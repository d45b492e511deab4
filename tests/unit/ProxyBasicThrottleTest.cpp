// The proxy's Basic guessing limit on its own clock: free failures, then a delay that
// doubles up to its ceiling, per user name and per address, forgotten after a quiet spell, in
// tables that never outgrow their bound.
#include <gtest/gtest.h>

#include <string>

#include "proxy/BasicThrottle.h"

namespace negauth::testing {
namespace {

using proxy::BasicLimitOptions;
using proxy::BasicThrottle;
using std::chrono::milliseconds;
using std::chrono::seconds;

class ProxyBasicThrottleTest : public ::testing::Test {
protected:
    static BasicLimitOptions Limits(std::size_t tableSize = 100) {
        BasicLimitOptions limits;
        limits.freeFailures = 2;
        limits.firstDelay = milliseconds(1000);
        limits.maxDelay = milliseconds(8000);
        limits.forgetAfter = milliseconds(60'000);
        limits.tableSize = tableSize;
        return limits;
    }
    BasicThrottle::Clock::duration Wait(BasicThrottle& throttle, const std::string& user,
                                        const std::string& address) {
        return throttle.Wait(user, address, now);
    }

    BasicThrottle::Clock::time_point now = BasicThrottle::Clock::now();
};

TEST_F(ProxyBasicThrottleTest, TheDelayDoublesFromTheFirstPaidFailureUpToItsCeiling) {
    BasicThrottle throttle(Limits());
    const seconds expected[] = {seconds(0), seconds(0), seconds(1), seconds(2),
                                seconds(4), seconds(8), seconds(8)};
    for (const seconds delay : expected) {
        throttle.Failed("alice", "192.0.2.1", now);
        EXPECT_EQ(Wait(throttle, "alice", "198.51.100.7"), delay) << "by name";
        EXPECT_EQ(Wait(throttle, "bob", "192.0.2.1"), delay) << "by address";
    }
    now += seconds(8);
    EXPECT_EQ(Wait(throttle, "alice", "198.51.100.7"), seconds(0));
}

TEST_F(ProxyBasicThrottleTest, ASuccessClearsTheNameButNotTheAddress) {
    BasicThrottle throttle(Limits());
    for (int i = 0; i < 3; ++i) {
        throttle.Failed("alice", "192.0.2.1", now);
    }
    throttle.Succeeded("alice");
    EXPECT_EQ(Wait(throttle, "alice", "198.51.100.7"), seconds(0));
    EXPECT_EQ(Wait(throttle, "bob", "192.0.2.1"), seconds(1));
}

TEST_F(ProxyBasicThrottleTest, FailuresAreForgottenAfterAQuietSpell) {
    BasicThrottle throttle(Limits());
    for (int i = 0; i < 3; ++i) {
        throttle.Failed("alice", "192.0.2.1", now);
    }
    now += seconds(61);
    throttle.Failed("alice", "192.0.2.1", now);
    EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), seconds(0)) << "one failure, counted anew";
}

TEST_F(ProxyBasicThrottleTest, AFloodOfNamesStaysInTheTableAndEvictsTheMildestPenalty) {
    BasicThrottle throttle(Limits(4));
    for (int i = 0; i < 6; ++i) {
        throttle.Failed("alice", "192.0.2.1", now);  // alice: 8 s, the longest
    }
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "guess" + std::to_string(i);
        throttle.Failed(name, "198.51.100." + std::to_string(i % 250), now);
    }
    EXPECT_EQ(Wait(throttle, "alice", "203.0.113.9"), seconds(8))
        << "the longest penalty outlived 1000 fresh names in a table of 4";
}

}  // namespace
}  // namespace negauth::testing
