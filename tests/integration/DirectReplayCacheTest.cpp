// The direct Kerberos path with Kerberos' own replay cache, in a program of its own: a process
// keeps its Kerberos acceptors all guarded by the library's store or all on MIT's cache, and the
// classes' process-wide credential, used here, lives until the process ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <negauth/NegotiateAuthenticator.h>
#include "harness/GssClient.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"
#include "tests/integration/support/DirectSeam.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

namespace direct = platform::posix::krb5direct;
using harness::GssClient;

const bool kRealm = RealmEnvironment::Register();

// With Kerberos' own replay cache (no store configured), both paths record into it and refuse
// what they or the other accepted, with the same status; so do the classes, whose process
// credential shares the cache.
TEST(DirectReplayTest, KerberosReplayCacheIsOneForBothPathsAndTheClasses) {
    KeytabCredential cached(0);
    ASSERT_EQ(cached.status(), SEC_E_OK);
    for (const auto& [firstDirect, againDirect] :
         {std::pair{true, false}, std::pair{false, true}, std::pair{true, true},
          std::pair{false, false}}) {
        const std::string label = std::string("direct first: ") + (firstDirect ? "yes" : "no") +
                                  ", again: " + (againDirect ? "yes" : "no");
        const Bytes token = GssClient::KerberosFromCache().Step();
        const LegOutcome first = AcceptLeg(cached.handle(), token, std::nullopt, firstDirect);
        EXPECT_EQ(first.status, SEC_E_OK) << label;
        EXPECT_EQ(first.direct, firstDirect) << label;
        const LegOutcome again = AcceptLeg(cached.handle(), token, std::nullopt, againDirect);
        EXPECT_EQ(again.status, SEC_E_OUT_OF_SEQUENCE) << label << ": " << Describe(again);
        EXPECT_FALSE(again.direct) << label;
    }
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    for (const bool directFirst : {true, false}) {
        const Bytes token = GssClient::KerberosFromCache().Step();
        EXPECT_EQ(AcceptLeg(cached.handle(), token, std::nullopt, directFirst).status, SEC_E_OK);
        direct::SetDirectPathEnabled(!directFirst);
        NegotiateAuthenticator acceptor;
        Text reply;
        Text user;
        Text domain;
        const std::int32_t status =
            acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
        direct::SetDirectPathEnabled(true);
        EXPECT_EQ(static_cast<std::uint32_t>(status),
                  static_cast<std::uint32_t>(SEC_E_OUT_OF_SEQUENCE))
            << "direct first: " << directFirst;
        acceptor.Dispose();
    }
}

}  // namespace
}  // namespace negauth::integration
