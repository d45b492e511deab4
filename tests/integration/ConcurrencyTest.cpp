// Many exchanges at once on the one acceptor credential of the process, each thread with its own
// objects: every one completes with the right identity, and the replay cache that the pooled
// keytab credentials share refuses a Kerberos token a second time on any thread. ./run test also
// runs this under ThreadSanitizer, with threads that initialise the credential while others
// accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#include "harness/GssClient.h"
#include "harness/Tokens.h"
#include "platform/Platform.h"
#include "platform/posix/Credentials.h"
#include "platform/posix/LiveObjects.h"
#include "platform/posix/NativeStatus.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::FromBase64;
using harness::GssClient;
using harness::TestRealm;

const bool kRealm = RealmEnvironment::Register();

constexpr int kThreads = 8;
constexpr int kExchangesPerThread = 200;

// One complete exchange; an empty text when it succeeded, else what went wrong.
std::string Exchange(bool ntlm) {
    GssClient client =
        ntlm ? GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\bob", TestRealm::kBob.password)
             : GssClient::KerberosFromCache();
    NegotiateAuthenticator acceptor;
    Text reply;
    Text user;
    Text domain;
    Bytes token = client.Step();
    std::int32_t status = SEC_I_CONTINUE_NEEDED;
    for (int leg = 0; leg < 3 && status == SEC_I_CONTINUE_NEEDED; ++leg) {
        status =
            acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            token = client.Step(FromBase64(reply));
        }
    }
    acceptor.Dispose();
    if (status != SEC_E_OK) {
        return "status " + std::to_string(status) + ": " +
               platform::posix::GetLastNativeStatus().message;
    }
    const std::u16string expected = ntlm ? u"bob" : u"alice";
    if (!client.Complete() || user != expected ||
        domain != std::u16string(ntlm ? u"TEST" : u"TEST.LOCAL")) {
        return "wrong outcome";
    }
    return {};
}

// A host that initialises lazily, on the first request of each of several threads, while other
// threads already accept: every initialisation succeeds, the process keeps exactly one credential
// (the others acquired in the race are released), and every acceptor sees either no credential
// (6) or the whole one, never a torn record.
TEST(Concurrency, RacingInitialisationsLeaveOneCredentialThatAcceptorsSeeWhole) {
    // Start, as a process does, without the credential (an earlier test may have acquired it).
    if (!IsHandleEmpty(g_credHandle)) {
        platform::FreeCredentialsHandle(&g_credHandle);
        g_credHandle = {0, 0};
    }
    ASSERT_EQ(platform::posix::CountLiveObjects().credentials, 0u);

    constexpr int kInitialisers = 4;
    constexpr int kAcceptors = 4;
    std::vector<Bytes> tokens;
    for (int t = 0; t < kAcceptors; ++t) {
        tokens.push_back(GssClient::KerberosFromCache().Step());
    }
    std::vector<std::int32_t> initialised(kInitialisers, -1);
    std::vector<std::int32_t> accepted(kAcceptors, -1);
    std::vector<Text> users(kAcceptors);
    std::latch start(kInitialisers + kAcceptors);
    std::vector<std::thread> threads;
    for (int t = 0; t < kInitialisers; ++t) {
        threads.emplace_back([t, &initialised, &start] {
            start.arrive_and_wait();
            initialised[t] = NegotiateAuthenticator::InitializeAuthenticator();
        });
    }
    for (int t = 0; t < kAcceptors; ++t) {
        threads.emplace_back([t, &tokens, &accepted, &users, &start] {
            NegotiateAuthenticator acceptor;
            Text reply;
            Text domain;
            start.arrive_and_wait();
            // Until the credential is there every leg answers 6 and changes nothing; bounded in
            // count and in time.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int i = 0; i < 1'000'000 && std::chrono::steady_clock::now() < deadline; ++i) {
                accepted[t] = acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(tokens[t]),
                                                       reply, users[t], domain);
                if (accepted[t] != NEGAUTH_E_NO_CREDENTIAL) {
                    break;
                }
            }
            acceptor.Dispose();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(initialised.begin(), initialised.end(), SEC_E_OK), kInitialisers);
    for (int t = 0; t < kAcceptors; ++t) {
        EXPECT_EQ(accepted[t], SEC_E_OK) << "acceptor " << t;
        EXPECT_EQ(users[t], Text(u"alice")) << "acceptor " << t;
    }
    EXPECT_EQ(platform::posix::CountLiveObjects().credentials, 1u);
    EXPECT_NE(platform::posix::FindCredential(&g_credHandle), nullptr);
    EXPECT_EQ(g_allocationCounter, 0);
}

TEST(Concurrency, ManyThreadsShareTheAcceptorCredential) {
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    // Puts the service ticket into the cache before the threads read it. The NTLM exchange lets
    // libunistring, under gss-ntlmssp, record the backend's thread locale once: its first record
    // races with concurrent readers (README, POSIX backend), which is libunistring's to fix.
    ASSERT_EQ(Exchange(false), "");
    ASSERT_EQ(Exchange(true), "");
    const std::uint64_t directBefore = platform::posix::krb5direct::ReadDirectCounts().accepted;
    std::atomic<int> succeeded{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &succeeded, &failures] {
            for (int i = 0; i < kExchangesPerThread; ++i) {
                // One exchange in four is NTLM's two legs, the rest Kerberos.
                std::string failure;
                try {
                    failure = Exchange(i % 4 == 3);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                if (failure.empty()) {
                    ++succeeded;
                } else if (failures[t].empty()) {
                    failures[t] = failure;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(succeeded, kThreads * kExchangesPerThread);
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    // Every Kerberos exchange ran on the direct path, each thread on its own krb5 context.
    EXPECT_EQ(platform::posix::krb5direct::ReadDirectCounts().accepted - directBefore,
              static_cast<std::uint64_t>(kThreads * kExchangesPerThread * 3 / 4));
    EXPECT_EQ(g_allocationCounter, 0);
}

// The first leg of a fresh acceptor object over `token`, on a thread of its own.
std::int32_t AcceptOnNewThread(const Bytes& token) {
    std::int32_t status = 0;
    std::thread([&] {
        NegotiateAuthenticator acceptor;
        Text reply;
        Text user;
        Text domain;
        status =
            acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
        acceptor.Dispose();
    }).join();
    return status;
}

// Lends the test every idle credential of the pool, so that the next acceptance runs on one
// acquired for it, distinct from all those that ran before.
std::vector<platform::posix::AcceptorLease> HoldIdleCredentials(
    platform::posix::AcceptorPool& pool) {
    std::vector<platform::posix::AcceptorLease> held;
    for (std::size_t idle = pool.IdleCount(); idle > 0; --idle) {
        held.emplace_back();
        EXPECT_EQ(pool.Lend(held.back()), platform::SEC_E_OK);
    }
    return held;
}

TEST(Concurrency, AKerberosTokenIsAcceptedOnceWhateverThreadAndCredentialSeesIt) {
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    const auto credential = platform::posix::FindCredential(&g_credHandle);
    ASSERT_NE(credential, nullptr);
    platform::posix::AcceptorPool& pool = *credential->acceptor;

    // One after another, each thread on a keytab credential that none before it used.
    const Bytes token = GssClient::KerberosFromCache().Step();
    {
        const auto held = HoldIdleCredentials(pool);
        ASSERT_EQ(AcceptOnNewThread(token), SEC_E_OK);
    }
    for (int t = 0; t < 3; ++t) {
        const auto held = HoldIdleCredentials(pool);
        EXPECT_EQ(AcceptOnNewThread(token), platform::SEC_E_OUT_OF_SEQUENCE) << "thread " << t;
    }

    // All at once: exactly one thread gets in, the others meet the replay.
    const Bytes raced = GssClient::KerberosFromCache().Step();
    std::vector<std::int32_t> statuses(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &raced, &statuses, &start] {
            NegotiateAuthenticator acceptor;
            Text reply;
            Text user;
            Text domain;
            start.arrive_and_wait();
            statuses[t] =
                acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(raced), reply, user, domain);
            acceptor.Dispose();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SEC_E_OK), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), platform::SEC_E_OUT_OF_SEQUENCE),
              kThreads - 1);
    EXPECT_EQ(g_allocationCounter, 0);
}

}  // namespace
}  // namespace negauth::integration
