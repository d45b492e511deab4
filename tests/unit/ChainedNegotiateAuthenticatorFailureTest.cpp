// The initiator when things go wrong: errors raised inside a leg, blocks that cannot be
// allocated, and every allocation of an exchange failing in turn.
#include <sys/types.h>

#include <functional>
#include <new>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <negauth/Errors.h>
#include "tests/unit/InitiatorFixture.h"

namespace negauth::testing {
namespace {

const Bytes kReply = TokenOf(12, 50);

// An error raised inside a leg: the reply is set absent, what the leg held goes back, and the
// very same error reaches the caller.
struct RaisedCase {
    const char* name;
    bool begun;  // the leg is a later leg
    std::function<void(ScriptedPlatform&)> script;
    const char* scriptedMessage;  // null: the heap ran out
    State stateAfter;
    std::size_t copiesReleased;
};

void PrintTo(const RaisedCase& c, std::ostream* os) {
    *os << c.name;
}

class RaisedInLegTest : public InitiatorTest, public ::testing::WithParamInterface<RaisedCase> {};

TEST_P(RaisedInLegTest, LeavesTheReplyAbsentAndReleasesTheLeg) {
    const RaisedCase& c = GetParam();
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    if (c.begun) {
        platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});
        ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        platform.localFrees.clear();
    }
    reply = kUntouched;
    c.script(platform);

    const Text serverToken = c.begun ? Text(Base64Of(TokenOf(20))) : std::nullopt;
    if (c.scriptedMessage != nullptr) {
        try {
            Step(initiator, serverToken);
            ADD_FAILURE() << "nothing was raised";
        } catch (const ScriptedFailure& failure) {
            EXPECT_STREQ(failure.what(), c.scriptedMessage);
        }
    } else {
        EXPECT_THROW(Step(initiator, serverToken), std::bad_alloc);
    }
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_EQ(initiator.State(), c.stateAfter);
    EXPECT_EQ(LiveOutputBlocks(), 0u);
    EXPECT_EQ(CopiesFreed().size(), c.copiesReleased);
    ExpectCopiesWiped();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RaisedInLegTest,
    ::testing::Values(
        RaisedCase{"AcquisitionRaises", false,
                   [](ScriptedPlatform& p) {
                       p.acquire.push_back({SEC_E_OK, true});
                   },
                   "AcquireCredentialsHandleW raised as scripted", State::StateInitial, 3},
        RaisedCase{"InitiationRaises", false,
                   [](ScriptedPlatform& p) {
                       p.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply, true, true});
                   },
                   "InitializeSecurityContextW raised as scripted", State::StateInitial, 3},
        RaisedCase{"CompletionRaisesWithTheOutputTokenHeld", false,
                   [](ScriptedPlatform& p) {
                       p.initialize.push_back({SEC_I_COMPLETE_AND_CONTINUE, kReply});
                       p.complete.push_back({SEC_E_OK, true});
                   },
                   "CompleteAuthToken raised as scripted", State::StateInProgress, 3},
        RaisedCase{"LaterLegRaises", true,
                   [](ScriptedPlatform& p) {
                       p.initialize.push_back({SEC_E_OK, kReply, true, true});
                   },
                   "InitializeSecurityContextW raised as scripted", State::StateInProgress, 0},
        // The copies are made user name, domain, password: the third fails.
        RaisedCase{"PasswordCopyFails", false,
                   [](ScriptedPlatform& p) { p.failLocalAllocAt = {p.localAllocCount + 3}; },
                   nullptr, State::StateInitial, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitiatorTest, AReplyThatCannotBeBuiltLeavesTheReplyAbsentAndTheStateReached) {
    // A leg's last allocation is its reply text: count one leg's allocations, then fail the last
    // of an identical leg on a second object.
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, kReply}, {SEC_I_CONTINUE_NEEDED, kReply}};
    TestableInitiator counted(u"EXAMPLE", u"bob", u"secret");
    TestableInitiator failing(u"EXAMPLE", u"bob", u"secret");
    AllocationFaults::Count();
    ASSERT_EQ(Step(counted, std::nullopt), SEC_I_CONTINUE_NEEDED);
    const std::int64_t allocations = AllocationFaults::Counted();
    reply = kUntouched;

    AllocationFaults::FailNth(allocations);
    EXPECT_THROW(Step(failing, std::nullopt), std::bad_alloc);
    const bool met = AllocationFaults::Triggered();
    AllocationFaults::Disarm();
    EXPECT_TRUE(met);
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_EQ(failing.State(), State::StateInProgress);
    EXPECT_EQ(LiveOutputBlocks(), 0u);
    EXPECT_EQ(CopiesFreed().size(), 6u);
    ExpectCopiesWiped();
}

TEST_F(InitiatorTest, WithoutACredentialBlockALegFailsBeforeAnyService) {
    platform.failLocalAllocAt = {2};  // the working buffer comes first, then the credential block
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    ASSERT_EQ(initiator.Credential(), nullptr);
    EXPECT_EQ(initiator.BufferSize(), 3000);
    const int allocationsBefore = platform.localAllocCount;

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_TRUE(platform.acquireCalls.empty());
    EXPECT_TRUE(platform.initializeCalls.empty());
    EXPECT_EQ(platform.localAllocCount, allocationsBefore) << "no copies, no context block";
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(initiator.State(), State::StateInitial);
}

TEST_F(InitiatorTest, WithoutAContextBlockALegFailsBeforeTheInitiationAndTheNextTriesAgain) {
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    platform.failLocalAllocAt = {platform.localAllocCount + 4};  // after the three copies
    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(initiator.Context(), nullptr);
    EXPECT_TRUE(platform.initializeCalls.empty());
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(initiator.State(), State::StateInitial);
    EXPECT_EQ(CopiesFreed().size(), 3u);
    const SecHandle acquired = *initiator.Credential();
    EXPECT_TRUE(platform.IsLiveCredential(acquired)) << "kept by the object";

    EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_FALSE(platform.IsLiveCredential(acquired));
    EXPECT_NE(initiator.Context(), nullptr);
    EXPECT_FALSE(platform.initializeCalls.at(0).currentContextGiven);
}

#if !defined(_WIN32) && UINTPTR_MAX > 0xFFFFFFFFu
TEST_F(InitiatorTest, AServerTokenLongerThanAnyThirtyTwoBitSizeIsNotTruncated) {
    // Address space without memory behind it: the token must be refused before it is read.
    const std::size_t length = std::size_t{1} << 31;
    void* reserved =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    {
        TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
        const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(reserved),
                                                 length);
        EXPECT_EQ(initiator.InitiateSecurityToken(huge, reply), SEC_E_INSUFFICIENT_MEMORY);
        EXPECT_EQ(initiator.BufferSize(), 3000);
        EXPECT_EQ(initiator.Context(), nullptr);
        EXPECT_TRUE(platform.initializeCalls.empty());
        EXPECT_EQ(reply, kUntouched);
    }
    munmap(reserved, length);
}
#endif

// Every allocation of an object's life, construction and two legs with a growing buffer, made
// to fail in turn: each run ends in a status or a raised out-of-memory error, a leg that raised
// leaves the reply absent, and disposal gives every block and resource back.
TEST_F(InitiatorTest, EveryAllocationOfAnExchangeMayFailWithoutLeaking) {
    // Long enough that every text lives on the heap.
    const Text domain = u"EXAMPLE.INVALID";
    const Text user = u"a user name on the heap";
    const Text password = u"a password on the heap";
    const Text serverToken = Base64Of(TokenOf(3500));
    const Text firstReply = Base64Of(TokenOf(40));
    std::int32_t status = 0;
    bool raised = false;
    int stage = 0;  // 0 construction, 1 first leg, 2 later leg
    const int failures = SweepAllocationFailures(
        [&] {
            platform.Reset();
            platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(40)}, {SEC_E_OK, TokenOf(30)}};
            status = 0;
            raised = false;
            stage = 0;
            reply = kUntouched;
        },
        [&] {
            try {
                TestableInitiator initiator(domain, user, password);
                stage = 1;
                status = Step(initiator, std::nullopt);
                if (status == SEC_I_CONTINUE_NEEDED) {
                    stage = 2;
                    status = Step(initiator, serverToken);
                }
            } catch (const std::bad_alloc&) {
                raised = true;
            }
        },
        [&] {
            if (raised) {
                // A later leg's text may also fail to decode, before the leg begins.
                EXPECT_TRUE(stage == 0   ? reply == kUntouched
                            : stage == 1 ? reply == std::nullopt
                                         : reply == std::nullopt || reply == firstReply)
                    << "stage " << stage;
            } else {
                EXPECT_TRUE(status == SEC_E_OK || status == SEC_E_INSUFFICIENT_MEMORY)
                    << std::hex << status;
            }
            EXPECT_EQ(g_allocationCounter, 0);
            EXPECT_THAT(platform.Outstanding(), ::testing::IsEmpty());
            EXPECT_THAT(platform.misuse, ::testing::IsEmpty());
            ExpectCopiesWiped();
        });
    EXPECT_EQ(status, SEC_E_OK) << "the run without a failure completes";
    EXPECT_GT(failures, 10) << "the sweep reached the exchange's allocations";
}

}  // namespace
}  // namespace negauth::testing
