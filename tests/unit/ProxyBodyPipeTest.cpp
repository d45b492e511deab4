// The pipe a streamed request body crosses from the client's thread to the upstream's: it holds
// no more than its capacity, wakes the client's side once bytes are taken, ends only after every
// byte was taken, and neither side waits on the other once that one has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "proxy/BodyPipe.h"

namespace negauth::testing {
namespace {

using proxy::BodyPipe;
using namespace std::chrono_literals;

TEST(ProxyBodyPipeTest, HoldsNoMoreThanItsCapacityAndWakesTheWriterWhenDrained) {
    BodyPipe pipe(8, std::nullopt);
    pipe.Push("abcdef", 6);
    EXPECT_EQ(pipe.Room(), 2u);
    EXPECT_FALSE(pipe.WhenRoom([] { FAIL() << "there was room"; }));
    pipe.Push("gh", 2);
    EXPECT_EQ(pipe.Room(), 0u);
    int woken = 0;
    EXPECT_TRUE(pipe.WhenRoom([&woken] { ++woken; }));

    std::string out;
    ASSERT_EQ(pipe.Pull(out, 1s), BodyPipe::Pulled::Data);
    EXPECT_EQ(out, "abcdefgh");
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(pipe.Room(), 8u);

    pipe.Push("i", 1);
    pipe.Finish();
    ASSERT_EQ(pipe.Pull(out, 1s), BodyPipe::Pulled::Data) << "bytes before the end are kept";
    EXPECT_EQ(out, "i");
    EXPECT_EQ(pipe.Pull(out, 1s), BodyPipe::Pulled::End);
    EXPECT_EQ(woken, 1) << "a wake is called once";
}

TEST(ProxyBodyPipeTest, NeitherSideWaitsOnASideThatLeft) {
    {
        BodyPipe pipe(8, 100);
        EXPECT_EQ(pipe.Length(), std::optional<std::uint64_t>(100));
        std::atomic<bool> failed = false;
        std::thread client([&] {
            std::this_thread::sleep_for(20ms);
            pipe.Push("ab", 2);
            pipe.Fail();
            failed = true;
        });
        std::string out;
        // A failed body is never taken as a whole one, whatever came before it.
        BodyPipe::Pulled pulled = pipe.Pull(out, 5s);
        if (pulled == BodyPipe::Pulled::Data) {
            pulled = pipe.Pull(out, 5s);
        }
        EXPECT_EQ(pulled, BodyPipe::Pulled::Failed);
        client.join();
        EXPECT_TRUE(failed);
    }
    {
        BodyPipe pipe(8, std::nullopt);
        std::string out;
        EXPECT_EQ(pipe.Pull(out, 10ms), BodyPipe::Pulled::Failed) << "a client that stalls";
    }
    {
        BodyPipe pipe(4, std::nullopt);
        pipe.Push("abcd", 4);
        int woken = 0;
        ASSERT_TRUE(pipe.WhenRoom([&woken] { ++woken; }));
        pipe.Leave();
        EXPECT_EQ(woken, 1) << "the waiting client learns the upstream left";
        EXPECT_EQ(pipe.Room(), 0u);
        EXPECT_TRUE(pipe.Left());
        EXPECT_FALSE(pipe.WhenRoom([] {}));
    }
}

}  // namespace
}  // namespace negauth::testing
