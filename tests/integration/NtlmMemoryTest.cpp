// NTLM exchanges keep no memory: the heap in use (mallinfo2) after thousands of them, half
// refused, is where it was after a warm-up. gss-ntlmssp 1.2 keeps about 7.7 KB whenever it
// derives an NT hash from a password itself (platform/posix/NtHash.h): through the acceptor, at
// every exchange that names a user of a password line in its user file; through the initiator,
// at every credential acquired with a password. The realm's user file holds hashes, and the
// initiator gives gss-ntlmssp the hash. Under the sanitizers, whose allocators keep freed memory
// on purpose, the figure means nothing and the test is skipped (their leak checker runs
// instead). `negauth_bench` reports the same figures over 40,000 exchanges.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "bench/RawAcceptor.h"
#include "harness/GssClient.h"
#include "harness/GssContext.h"
#include "harness/TestRealm.h"
#include "harness/Tokens.h"
#include "platform/NativeTypes.h"
#include "tests/integration/support/RealmEnvironment.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NEGAUTH_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NEGAUTH_SANITIZED_HEAP 1
#endif
#endif

namespace negauth::integration {
namespace {

using bench::RawAcceptor;
using harness::Bytes;
using harness::FromBase64;
using harness::GssClient;
using harness::GssContext;
using harness::TestRealm;
using harness::Utf16;

const bool kRealm = RealmEnvironment::Register();

constexpr int kWarmUp = 200;
// Bytes; 7.7 KB kept per exchange passes it within 260 exchanges.
constexpr double kBound = 2e6;

double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// How much more heap is in use after `count` runs of `exchange` than after the warm-up; each run
// must end as it should.
double GrowthOver(int count, const std::function<bool(int run)>& exchange) {
    for (int run = 0; run < kWarmUp; ++run) {
        if (!exchange(run)) {
            throw std::runtime_error("a warm-up exchange did not end as it should");
        }
    }
    const double before = HeapInUse();
    for (int run = 0; run < count; ++run) {
        if (!exchange(run)) {
            throw std::runtime_error("exchange " + std::to_string(run) + " ended otherwise");
        }
    }
    return HeapInUse() - before;
}

class NtlmMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef NEGAUTH_SANITIZED_HEAP
        GTEST_SKIP() << "the sanitizers' allocators keep freed memory";
#endif
        ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    }
};

// What anyone may send (alice's name, a wrong password), and alice herself.
TEST_F(NtlmMemoryTest, RefusedAndCompletedExchangesThroughTheAcceptorKeepNothing) {
    const GssClient alice =
        GssClient::NtlmToPlaceholderTarget("alice@TEST", TestRealm::kAlice.password);
    const GssClient impostor = GssClient::NtlmToPlaceholderTarget("alice@TEST", "not-hers");
    const double growth = GrowthOver(4000, [&](int run) {
        const bool refused = run % 2 == 0;
        GssContext clientContext;
        const GssClient& client = refused ? impostor : alice;
        const Bytes negotiate = client.Step(clientContext);
        NegotiateAuthenticator server;
        Text reply;
        Text user;
        Text domain;
        if (server.ProcessAuthInfo(std::span<const std::uint8_t>(negotiate), reply, user, domain) !=
            SEC_I_CONTINUE_NEEDED) {
            return false;
        }
        bool complete = false;
        const Bytes authenticate = client.Step(clientContext, FromBase64(reply), complete);
        const std::int32_t status = server.ProcessAuthInfo(
            std::span<const std::uint8_t>(authenticate), reply, user, domain);
        server.Dispose();
        return refused ? status == platform::SEC_E_LOGON_DENIED : status == SEC_E_OK;
    });
    EXPECT_LT(growth, kBound) << "4000 exchanges kept " << growth << " bytes";
}

// A new initiator with explicit credentials for every exchange, as a host makes one per request;
// without a target the exchange is NTLM's. Half of them with a wrong password, which the
// acceptor refuses.
TEST_F(NtlmMemoryTest, InitiatorsWithAPasswordKeepNothing) {
    const RawAcceptor server;
    const std::u16string password = Utf16(TestRealm::kAlice.password);
    const double growth = GrowthOver(1000, [&](int run) {
        const bool refused = run % 2 == 0;
        ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice",
                                                    refused ? u"not-hers" : password);
        GssContext serverContext;
        Text token;
        std::int32_t status = client.ProcessToken(std::nullopt, token);
        bool serverDone = false;
        std::string peer;
        while (status == SEC_I_CONTINUE_NEEDED && !serverDone) {
            Bytes reply;
            try {
                serverDone = server.Accept(serverContext, FromBase64(token), reply, peer);
            } catch (const std::runtime_error&) {
                client.Dispose();
                return refused;
            }
            status = client.ProcessToken(EncodeBase64(reply), token);
        }
        client.Dispose();
        return !refused && status == SEC_E_OK && serverDone;
    });
    EXPECT_LT(growth, kBound) << "1000 initiators kept " << growth << " bytes";
}

// With a target the initiator's credential is SPNEGO's over both mechanisms: Kerberos from a
// ticket the KDC gave for the password, gss-ntlmssp's part again from the NT hash. Half of the
// initiators have a wrong password, which the KDC refuses.
TEST_F(NtlmMemoryTest, InitiatorsWithAPasswordAndATargetKeepNothing) {
    const std::u16string password = Utf16(TestRealm::kAlice.password);
    const double growth = GrowthOver(600, [&](int run) {
        const bool refused = run % 2 == 0;
        ChainedNegotiateAuthenticatorWrapper client(
            u"TEST.LOCAL", u"alice", refused ? u"not-hers" : password, u"HTTP/localhost");
        Text token;
        const std::int32_t first = client.ProcessToken(std::nullopt, token);
        if (refused) {
            client.Dispose();
            return first == platform::SEC_E_LOGON_DENIED;
        }
        NegotiateAuthenticator server;
        Text reply;
        Text user;
        Text domain;
        const Bytes bytes = FromBase64(token);
        const std::int32_t accepted =
            server.ProcessAuthInfo(std::span<const std::uint8_t>(bytes), reply, user, domain);
        const bool done = accepted == SEC_E_OK && client.ProcessToken(reply, token) == SEC_E_OK;
        server.Dispose();
        client.Dispose();
        return done;
    });
    EXPECT_LT(growth, kBound) << "600 initiators kept " << growth << " bytes";
}

}  // namespace
}  // namespace negauth::integration
