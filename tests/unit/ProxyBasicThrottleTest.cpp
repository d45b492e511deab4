// The proxy's Basic guessing limit on its own clock: free failures, then a delay that doubles up
// to its ceiling, per (account, address) and per address; a looser per-account budget that the
// addresses that signed the account in pass; attempts in flight holding their place; failures
// forgotten after a quiet spell, in tables that never outgrow their bound. And the one key per
// account however its name was spelt. Two throttles over one memory, as workers have, draw on
// one budget, and an attempt lost with its process stops holding its place.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/BasicThrottle.h"
#include "proxy/LogonAccount.h"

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
        limits.accountFreeFailures = 4;
        limits.firstDelay = milliseconds(1000);
        limits.maxDelay = milliseconds(8000);
        limits.forgetAfter = milliseconds(60'000);
        limits.tableSize = tableSize;
        return limits;
    }
    BasicThrottle::Clock::duration Wait(BasicThrottle& throttle, const std::string& account,
                                        const std::string& address) {
        return throttle.Admit(account, address, now).wait;
    }
    // One attempt, ended as failed; false when it was not admitted.
    bool Fail(BasicThrottle& throttle, const std::string& account, const std::string& address) {
        auto admission = throttle.Admit(account, address, now);
        if (admission.wait > BasicThrottle::Clock::duration::zero()) {
            return false;
        }
        admission.attempt.Failed(now);
        return true;
    }
    bool Succeed(BasicThrottle& throttle, const std::string& account, const std::string& address) {
        auto admission = throttle.Admit(account, address, now);
        if (admission.wait > BasicThrottle::Clock::duration::zero()) {
            return false;
        }
        admission.attempt.Succeeded(now);
        return true;
    }

    BasicThrottle::Clock::time_point now = BasicThrottle::Clock::now();
};

TEST_F(ProxyBasicThrottleTest, TheDelayDoublesFromTheFirstPaidFailureUpToItsCeiling) {
    BasicThrottle throttle(Limits());
    const seconds expected[] = {seconds(0), seconds(0), seconds(1), seconds(2),
                                seconds(4), seconds(8), seconds(8)};
    for (const seconds delay : expected) {
        ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
        EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), delay) << "the pair";
        EXPECT_EQ(Wait(throttle, "bob", "192.0.2.1"), delay) << "the address, for any name";
        now += delay;
    }
}

TEST_F(ProxyBasicThrottleTest, AGuesserElsewhereDoesNotLockTheOwnerOut) {
    BasicThrottle throttle(Limits());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
    }
    EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), seconds(1));
    EXPECT_TRUE(Succeed(throttle, "alice", "198.51.100.7")) << "another address";
    EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), seconds(1)) << "the guesser still waits";
}

TEST_F(ProxyBasicThrottleTest, TheAccountBudgetHoldsAcrossAddressesButNotForKnownGoodOnes) {
    BasicThrottle throttle(Limits());
    ASSERT_TRUE(Succeed(throttle, "alice", "198.51.100.7"));
    // Five addresses, a failure each: within each pair's and address's budget, past the
    // account's four.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(Fail(throttle, "alice", "192.0.2." + std::to_string(i)));
    }
    EXPECT_EQ(Wait(throttle, "alice", "203.0.113.9"), seconds(1)) << "a new address waits";
    EXPECT_EQ(Wait(throttle, "alice", "198.51.100.7"), seconds(0)) << "a known-good one passes";
    EXPECT_TRUE(throttle.Admit("alice", "198.51.100.7", now).knownGood) << "and is told so";
    EXPECT_FALSE(throttle.Admit("bob", "198.51.100.7", now).knownGood) << "for that account";
    EXPECT_EQ(Wait(throttle, "bob", "203.0.113.9"), seconds(0)) << "other accounts are untouched";
}

TEST_F(ProxyBasicThrottleTest, AttemptsInFlightHoldTheirPlaceInTheBudget) {
    BasicThrottle throttle(Limits());
    std::vector<BasicThrottle::Attempt> running;
    int admitted = 0;
    for (int i = 0; i < 300; ++i) {
        auto admission = throttle.Admit("alice", "192.0.2.1", now);
        if (admission.wait == BasicThrottle::Clock::duration::zero()) {
            ++admitted;
            running.push_back(std::move(admission.attempt));
        }
    }
    EXPECT_EQ(admitted, 2) << "the free failures, and no more, at once";
    EXPECT_TRUE(throttle.Admit("alice", "192.0.2.1", now).busy) << "asked again, not refused";
    running.clear();  // ended unchecked (their tasks never ran): nothing counted
    EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), seconds(0));
    ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
    ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
    auto paid = throttle.Admit("alice", "192.0.2.1", now);
    ASSERT_EQ(paid.wait, seconds(0)) << "past the free failures, one attempt at a time";
    EXPECT_GT(Wait(throttle, "alice", "192.0.2.1"), seconds(0)) << "while it is in flight";
    paid.attempt.Failed(now);
    const auto delayed = throttle.Admit("alice", "192.0.2.1", now);
    EXPECT_EQ(delayed.wait, seconds(1));
    EXPECT_FALSE(delayed.busy) << "a delay earned is the answer";
}

TEST_F(ProxyBasicThrottleTest, FailuresAreForgottenAfterAQuietSpell) {
    BasicThrottle throttle(Limits());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
    }
    now += seconds(61);
    ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
    EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), seconds(0)) << "one failure, counted anew";
}

TEST_F(ProxyBasicThrottleTest, AFloodOfNamesStaysInTheTableAndEvictsTheMildestPenalty) {
    BasicThrottle throttle(Limits(4));
    for (int i = 0; i < 6; ++i) {
        now += seconds(8);                                  // past the delay earned so far
        ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));  // at last 8 s, the longest
    }
    for (int i = 0; i < 1000; ++i) {
        Fail(throttle, "guess" + std::to_string(i), "198.51.100." + std::to_string(i % 250));
    }
    EXPECT_EQ(Wait(throttle, "alice", "192.0.2.1"), seconds(8))
        << "the longest penalty outlived 1000 fresh names in a table of 4";
}

// Memory two throttles share, as the workers' mapping is shared.
class SharedWords final : public proxy::ThrottleMemory {
public:
    explicit SharedWords(std::size_t words) : words(words, 0) {}
    explicit SharedWords(std::span<const std::uint64_t> copy) : words(copy.begin(), copy.end()) {}
    std::span<std::uint64_t> Words() override { return words; }
    void Lock() override { mutex.lock(); }
    void Unlock() override { mutex.unlock(); }

private:
    std::vector<std::uint64_t> words;
    std::mutex mutex;
};

TEST_F(ProxyBasicThrottleTest, ThrottlesOverOneMemoryDrawOnOneBudget) {
    const auto memory = std::make_shared<SharedWords>(BasicThrottle::WordsFor(100));
    BasicThrottle first(Limits(), memory);
    BasicThrottle second(Limits(), memory);
    ASSERT_TRUE(Fail(first, "alice", "192.0.2.1"));
    ASSERT_TRUE(Fail(second, "alice", "192.0.2.1"));
    ASSERT_TRUE(Fail(first, "alice", "192.0.2.1"));
    EXPECT_EQ(Wait(second, "alice", "192.0.2.1"), seconds(1)) << "the other's failures count";
    auto held = second.Admit("bob", "198.51.100.7", now);
    ASSERT_EQ(held.wait, seconds(0));
    auto other = first.Admit("bob", "198.51.100.7", now);
    ASSERT_EQ(other.wait, seconds(0));
    EXPECT_TRUE(first.Admit("bob", "198.51.100.7", now).busy)
        << "places held in one count in the other";
    EXPECT_THROW(BasicThrottle(Limits(1000), memory), std::invalid_argument)
        << "a memory too small for the tables";
}

TEST_F(ProxyBasicThrottleTest, AnAttemptLostWithItsProcessStopsHoldingItsPlace) {
    BasicLimitOptions limits = Limits();
    limits.forgetAfter = std::chrono::minutes(10);
    const auto memory = std::make_shared<SharedWords>(BasicThrottle::WordsFor(100));
    BasicThrottle throttle(limits, memory);
    ASSERT_TRUE(Fail(throttle, "alice", "192.0.2.1"));
    {
        // Its process died: the attempt's end never comes. A copy of the memory as it was, in a
        // throttle of its own, stands for the processes left.
        auto lost = throttle.Admit("alice", "192.0.2.1", now);
        ASSERT_EQ(lost.wait, seconds(0));
        const auto left = std::make_shared<SharedWords>(memory->Words());
        BasicThrottle survivor(limits, left);
        EXPECT_TRUE(survivor.Admit("alice", "192.0.2.1", now).busy) << "held, for now";
        now += std::chrono::minutes(3);
        EXPECT_FALSE(survivor.Admit("alice", "192.0.2.1", now).busy) << "no longer";
        ASSERT_TRUE(Fail(survivor, "alice", "192.0.2.1"));
        ASSERT_TRUE(Fail(survivor, "alice", "192.0.2.1"));
        EXPECT_EQ(Wait(survivor, "alice", "192.0.2.1"), seconds(1))
            << "three failures: the earlier one counted, the lost attempt not";
        lost.attempt.Failed(now);
    }
}

TEST(ProxyLogonAccountTest, OneKeyPerAccountAsTheLogonSeesIt) {
    struct Case {
        const char* domain;
        const char* user;
        const char* account;
    };
    const Case cases[] = {
        {"", "alice", "alice"},           {".", "alice", "alice"},
        {"VM", "alice", "alice"},  // this machine's name: a local account
        {"vm", "ALICE", "alice"},         {"TEST", "alice", "alice@test"},
        {"", "alice@TEST", "alice@test"}, {"", "Ålice", "Ålice"},  // ASCII case alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxy::LogonAccount(c.domain, c.user, "VM"), c.account)
            << c.domain << "\\" << c.user;
    }
}

}  // namespace
}  // namespace negauth::testing
