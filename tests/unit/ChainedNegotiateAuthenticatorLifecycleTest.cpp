// The initiator's life: its two ways of construction, the order of its release, what remains
// after UnInit or disposal, and the stored password's wipe.
#include <algorithm>
#include <memory>

#include <negauth/Errors.h>
#include "platform/Platform.h"
#include "tests/unit/InitiatorFixture.h"

namespace negauth::testing {
namespace {

using ::testing::ElementsAre;

const Bytes kReply = TokenOf(12, 50);

TEST_F(InitiatorTest, DisposalAndDestructionReleaseTheCredentialBeforeTheContext) {
    for (const bool byDestruction : {false, true}) {
        platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});
        auto initiator = std::make_unique<TestableInitiator>(u"EXAMPLE", u"bob", u"secret");
        ASSERT_EQ(Step(*initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        const SecHandle credential = *initiator->Credential();
        const SecHandle context = *initiator->Context();
        const std::vector<const void*> blocks = {initiator->Credential(), initiator->Context(),
                                                 initiator->Buffer()};
        platform.trace.clear();
        platform.localFrees.clear();

        if (byDestruction) {
            initiator.reset();
        } else {
            initiator->Dispose();
        }
        EXPECT_THAT(platform.trace, ElementsAre("FreeCredentialsHandle", "LocalFree",
                                                "DeleteSecurityContext", "LocalFree", "LocalFree"));
        ASSERT_EQ(platform.localFrees.size(), 3u);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(platform.localFrees[i].block, blocks[i]) << "credential, context, buffer";
        }
        EXPECT_FALSE(platform.IsLiveCredential(credential));
        EXPECT_FALSE(platform.IsLiveContext(context));
        EXPECT_EQ(g_allocationCounter, 0);

        if (!byDestruction) {
            EXPECT_EQ(initiator->Credential(), nullptr);
            EXPECT_EQ(initiator->Context(), nullptr);
            EXPECT_EQ(initiator->Buffer(), nullptr);
            EXPECT_EQ(initiator->BufferSize(), 0);
            initiator->Dispose();
            initiator->UnInit();
            initiator.reset();
            EXPECT_EQ(platform.trace.size(), 5u) << "a second release does nothing";
        }
    }
}

TEST_F(InitiatorTest, DisposeFalseReleasesNothing) {
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    initiator.Dispose(false);
    EXPECT_NE(initiator.Credential(), nullptr);
    EXPECT_EQ(initiator.BufferSize(), 3000);
    EXPECT_EQ(g_allocationCounter, 2);
    initiator.Dispose();
    EXPECT_EQ(g_allocationCounter, 0);
}

TEST_F(InitiatorTest, CallsAfterDisposalFailWithoutTouchingWhatWasReleased) {
    const Text serverToken = Base64Of(TokenOf(10));
    TestableInitiator fresh(u"EXAMPLE", u"bob", u"secret");
    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});
    TestableInitiator begun(u"EXAMPLE", u"bob", u"secret");
    ASSERT_EQ(Step(begun, std::nullopt), SEC_I_CONTINUE_NEEDED);
    fresh.Dispose();
    begun.Dispose();
    const std::size_t callsBefore = platform.trace.size();
    const int allocationsBefore = platform.localAllocCount;

    reply = kUntouched;
    EXPECT_EQ(Step(fresh, std::nullopt), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(Step(begun, serverToken), SEC_E_INSUFFICIENT_MEMORY);
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(Step(begun, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);
    EXPECT_EQ(Step(fresh, serverToken), SEC_E_OK);
    EXPECT_EQ(reply, std::nullopt);

    EXPECT_EQ(platform.trace.size(), callsBefore) << "no service, no heap";
    EXPECT_EQ(platform.localAllocCount, allocationsBefore);
    EXPECT_EQ(g_allocationCounter, 0);
}

TEST_F(InitiatorTest, AfterUnInitALaterLegStartsAFreshContextWithAnExactBuffer) {
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, kReply}, {SEC_E_OK, {}}};
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    CredHandle* const credentialBlock = initiator.Credential();
    const SecHandle credential = *credentialBlock;

    initiator.UnInit();
    EXPECT_EQ(initiator.Context(), nullptr);
    EXPECT_EQ(initiator.Buffer(), nullptr);
    EXPECT_EQ(initiator.BufferSize(), 0);
    EXPECT_EQ(initiator.Credential(), credentialBlock) << "the credential is not UnInit's";
    EXPECT_TRUE(platform.IsLiveCredential(credential));
    EXPECT_EQ(initiator.State(), State::StateInProgress);

    reply = kUntouched;
    EXPECT_THROW(Step(initiator, u" "), AbsentDestinationError);
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_EQ(initiator.Context(), nullptr);
    EXPECT_EQ(Step(initiator, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);

    const Bytes token = TokenOf(64);
    EXPECT_EQ(Step(initiator, Base64Of(token)), SEC_E_OK);
    EXPECT_EQ(reply, Text(u""));
    EXPECT_EQ(initiator.BufferSize(), 64);
    ASSERT_NE(initiator.Context(), nullptr);
    ASSERT_EQ(platform.initializeCalls.size(), 2u);
    const InitializeCall& call = platform.initializeCalls[1];
    EXPECT_FALSE(call.currentContextGiven);
    EXPECT_EQ(call.newContext, initiator.Context());
    EXPECT_EQ(call.input.bytes, token);
    EXPECT_EQ(call.credentialPointer, credentialBlock);
}

TEST_F(InitiatorTest, TheTokenConstructorsUseTheThreadsIdentityAndLeaveTheHandleOpen) {
    const auto exercise = [&](auto& initiator, HANDLE token) {
        EXPECT_EQ(initiator.ImpersonationToken(), token);
        EXPECT_EQ(initiator.Domain(), std::nullopt);
        EXPECT_EQ(initiator.UserName(), std::nullopt);
        EXPECT_EQ(initiator.Password(), std::nullopt);
        EXPECT_EQ(initiator.State(), State::StateInitial);
        platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, kReply});
        EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        EXPECT_FALSE(platform.acquireCalls.back().authDataGiven);
        EXPECT_EQ(CopyRequests(), 0u);
        initiator.Dispose();
        EXPECT_TRUE(platform.IsLive(token)) << "the handle is the host's to close";
        EXPECT_TRUE(platform.closedHandles.empty());
    };
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    ASSERT_TRUE(platform::LogonUserW(u"host", u"EXAMPLE", u"pw", LOGON32_LOGON_NETWORK,
                                     LOGON32_PROVIDER_DEFAULT, &first));
    ASSERT_TRUE(platform::LogonUserW(u"host", u"EXAMPLE", u"pw", LOGON32_LOGON_NETWORK,
                                     LOGON32_PROVIDER_DEFAULT, &second));
    {
        TestableInitiator byHandle(first);
        exercise(byHandle, first);
        TestableWrapper byInteger(reinterpret_cast<std::intptr_t>(second));
        exercise(byInteger, second);
    }
    EXPECT_TRUE(platform.closedHandles.empty());
    platform::CloseHandle(first);
    platform::CloseHandle(second);
}

TEST_F(InitiatorTest, TheWrapperPassesAnExplicitIdentityOn) {
    TestableWrapper initiator(u"EXAMPLE", u"bob", u"secret");
    EXPECT_EQ(initiator.ImpersonationToken(), nullptr);
    EXPECT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    const AcquireCall& call = platform.acquireCalls.at(0);
    EXPECT_EQ(call.domain, u"EXAMPLE");
    EXPECT_EQ(call.user, u"bob");
    EXPECT_EQ(call.password, u"secret");
}

// The password goes with the credential it was for: Dispose() wipes it where it is stored (the
// text is released with the object), and destruction without Dispose() wipes it as well.
TEST_F(InitiatorTest, TheStoredPasswordIsWipedWhenTheCredentialIsReleased) {
    {
        // The instrument: an ordinary text goes back with its content.
        std::u16string control = u"a text too long to be kept inline";
        AllocationFaults::WatchRelease(control.data(), control.size() * sizeof(char16_t));
    }
    EXPECT_EQ(AllocationFaults::WatchedReleaseWiped(), false);
    const auto wiped = [](const std::u16string& text) {
        return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u'\0'; });
    };

    auto disposed =
        std::make_unique<TestableInitiator>(u"EXAMPLE", u"bob", u"a password too long for inline");
    const std::u16string& password = *disposed->Password();
    const std::size_t length = password.size();
    EXPECT_EQ(Step(*disposed, std::nullopt), SEC_I_CONTINUE_NEEDED);
    AllocationFaults::WatchRelease(password.data(), length * sizeof(char16_t));
    disposed->Dispose();
    EXPECT_EQ(AllocationFaults::WatchedReleaseWiped(), std::nullopt) << "the text is still held";
    EXPECT_EQ(password.size(), length);
    EXPECT_TRUE(wiped(password)) << "but its content is gone with the credential";
    disposed.reset();
    EXPECT_EQ(AllocationFaults::WatchedReleaseWiped(), true);

    auto dropped =
        std::make_unique<TestableInitiator>(u"EXAMPLE", u"bob", u"a password too long for inline");
    AllocationFaults::WatchRelease(dropped->Password()->data(), length * sizeof(char16_t));
    dropped.reset();
    EXPECT_EQ(AllocationFaults::WatchedReleaseWiped(), true);
}

}  // namespace
}  // namespace negauth::testing
