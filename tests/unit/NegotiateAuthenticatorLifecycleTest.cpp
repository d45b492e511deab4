// Release and reuse of an acceptor, and every allocation it makes failing in turn.
#include <sys/types.h>

#include <new>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <negauth/Base64.h>
#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "tests/unit/DoubleFixture.h"
#include "tests/unit/TestableAcceptor.h"

namespace negauth::testing {
namespace {

using ::testing::ElementsAre;

class LifecycleTest : public DoubleTest {
protected:
    void SetUp() override {
        DoubleTest::SetUp();
        GiveProcessCredential();
    }

    std::int32_t Leg(TestableAcceptor& acceptor, const Bytes& token) {
        return acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    }

    Text reply;
    Text user;
    Text domain;
};

TEST_F(LifecycleTest, UnInitReleasesContextBufferAndTokenOnceInThatOrder) {
    TestableAcceptor acceptor;
    platform.accept.push_back({SEC_E_OK, TokenOf(3)});
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_OK);
    const SecHandle context = *acceptor.Context();
    const HANDLE token = acceptor.hToken;
    platform.trace.clear();

    acceptor.UnInit();
    EXPECT_THAT(platform.trace,
                ElementsAre("DeleteSecurityContext", "LocalFree", "LocalFree", "CloseHandle"));
    EXPECT_FALSE(platform.IsLiveContext(context));
    EXPECT_FALSE(platform.IsLive(token));
    EXPECT_EQ(acceptor.Context(), nullptr);
    EXPECT_EQ(acceptor.Buffer(), nullptr);
    EXPECT_EQ(acceptor.BufferSize(), 0);
    EXPECT_EQ(acceptor.hToken, nullptr);

    acceptor.UnInit();
    acceptor.Dispose();
    EXPECT_TRUE(platform.trace.size() == 4u) << "a second release does nothing";
}

TEST_F(LifecycleTest, DisposeFalseReleasesNothing) {
    TestableAcceptor acceptor;
    acceptor.Dispose(false);
    EXPECT_EQ(acceptor.BufferSize(), 3000);
    EXPECT_EQ(g_allocationCounter, 1);
    acceptor.Dispose();
    EXPECT_EQ(g_allocationCounter, 0);
}

TEST_F(LifecycleTest, AfterUnInitANewExchangeStartsWithAnExactBufferAndANewContext) {
    TestableAcceptor acceptor;
    platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(2)}, {SEC_I_CONTINUE_NEEDED, TokenOf(2)}};
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), SEC_I_CONTINUE_NEEDED);
    acceptor.UnInit();

    EXPECT_THROW(Leg(acceptor, {}), AbsentDestinationError);
    EXPECT_EQ(acceptor.Context(), nullptr);
    EXPECT_EQ(platform.acceptCalls.size(), 1u);

    const Bytes token = TokenOf(64);
    EXPECT_EQ(Leg(acceptor, token), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(acceptor.BufferSize(), 64);
    ASSERT_EQ(platform.acceptCalls.size(), 2u);
    EXPECT_FALSE(platform.acceptCalls[1].existingContextGiven);
    EXPECT_EQ(platform.acceptCalls[1].input.bytes, token);
    EXPECT_EQ(platform.acceptCalls[1].output.length, 64u);
}

TEST_F(LifecycleTest, WithoutItsInitialBufferAnObjectGrowsOneForTheFirstToken) {
    platform.failLocalAllocAt = {1};
    TestableAcceptor acceptor;
    EXPECT_EQ(acceptor.Buffer(), nullptr);
    EXPECT_EQ(acceptor.BufferSize(), 0);
    EXPECT_EQ(g_allocationCounter, 0);

    EXPECT_THROW(Leg(acceptor, {}), AbsentDestinationError);
    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(2)});
    EXPECT_EQ(Leg(acceptor, TokenOf(20)), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(acceptor.BufferSize(), 20);
}

TEST_F(LifecycleTest, ATokenTheBufferCannotGrowForChangesNothing) {
    TestableAcceptor acceptor;
    const std::uint8_t* buffer = acceptor.Buffer();
    platform.failLocalAllocAt = {platform.localAllocCount + 1};
    EXPECT_EQ(Leg(acceptor, TokenOf(1 << 20)), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(acceptor.Buffer(), buffer);
    EXPECT_EQ(acceptor.BufferSize(), 3000);
    EXPECT_EQ(acceptor.Context(), nullptr);
    EXPECT_TRUE(platform.acceptCalls.empty());
}

TEST_F(LifecycleTest, AContextBlockThatCannotBeAllocatedFailsTheLegWithoutTheService) {
    TestableAcceptor acceptor;
    platform.failLocalAllocAt = {platform.localAllocCount + 1};
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(acceptor.Context(), nullptr);
    EXPECT_TRUE(platform.acceptCalls.empty());

    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(2)});
    EXPECT_EQ(Leg(acceptor, TokenOf(10)), SEC_I_CONTINUE_NEEDED);
    EXPECT_FALSE(platform.acceptCalls[0].existingContextGiven) << "the next leg tries again";
}

#if !defined(_WIN32) && UINTPTR_MAX > 0xFFFFFFFFu
TEST_F(LifecycleTest, ATokenLongerThanAnyThirtyTwoBitSizeIsNotTruncated) {
    // Address space without memory behind it: the token must be refused before it is read.
    const std::size_t length = std::size_t{1} << 31;
    void* reserved =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    {
        TestableAcceptor acceptor;
        const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(reserved),
                                                 length);
        EXPECT_EQ(acceptor.ProcessAuthInfo(huge, reply, user, domain), SEC_E_INSUFFICIENT_MEMORY);
        EXPECT_EQ(acceptor.BufferSize(), 3000);
        EXPECT_EQ(acceptor.Context(), nullptr);
    }
    munmap(reserved, length);
}
#endif

// Every allocation of a two-leg exchange, made to fail in turn: each run ends in a status or a
// raised out-of-memory error, and disposal gives every block and resource back.
TEST_F(LifecycleTest, EveryAllocationOfAnExchangeMayFailWithoutLeaking) {
    const Bytes first = TokenOf(100);
    const Bytes second = TokenOf(3500);
    std::int32_t status = 0;
    bool raised = false;
    const int failures = SweepAllocationFailures(
        [&] {
            platform.Reset();
            platform.accept = {{SEC_I_CONTINUE_NEEDED, TokenOf(40)}, {SEC_E_OK, TokenOf(4000)}};
            raised = false;
        },
        [&] {
            TestableAcceptor acceptor;
            try {
                status = Leg(acceptor, first);
                if (status == SEC_I_CONTINUE_NEEDED) {
                    status = Leg(acceptor, second);
                }
            } catch (const std::bad_alloc&) {
                raised = true;
            }
        },
        [&] {
            // E_FAIL: the temporary buffer for the token's user could not be had.
            EXPECT_TRUE(raised || status == SEC_E_OK || status == SEC_E_INSUFFICIENT_MEMORY ||
                        status == E_FAIL)
                << std::hex << status;
            EXPECT_EQ(g_allocationCounter, 0);
            EXPECT_THAT(platform.Outstanding(), ::testing::IsEmpty());
            EXPECT_THAT(platform.misuse, ::testing::IsEmpty());
        });
    EXPECT_EQ(status, SEC_E_OK) << "the run without a failure completes";
    EXPECT_GT(failures, 5) << "the sweep reached the exchange's allocations";
}

}  // namespace
}  // namespace negauth::testing
