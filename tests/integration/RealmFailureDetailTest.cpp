// The status detail of every cause this realm can produce, as the side that meets it reports
// it through the classes and the POSIX backend, and what the library decides alone.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/Errors.h>
#include <negauth/Initiator.h>
#include <negauth/InitiatorOptions.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include <negauth/StatusCode.h>
#include <negauth/StatusDetail.h>
#include "auth/classes/LocalMemory.h"
#include "harness/Process.h"
#include "harness/SecondKdc.h"
#include "harness/TemporaryDirectory.h"
#include "harness/Tokens.h"
#include "tests/integration/support/DetailFixture.h"
#include "tests/integration/support/DetailTexts.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::ReadFile;
using harness::ScopedEnvironment;
using harness::SecondKdc;
using harness::TemporaryDirectory;
using harness::TestRealm;
using harness::Utf16;
using harness::WriteFile;

const bool kRealm = RealmEnvironment::Register();
const bool kDetailTexts = DetailTexts::Register();

using Bytes = std::vector<std::uint8_t>;

// Each cause the realm produces for real, as the side that meets it reports it: its category,
// and a message that names it.
struct Cause {
    const char* label;
    StatusCategory category;
    const char* named;  // in the message
    std::function<StatusDetail(DetailTest&)> run;
};

void PrintTo(const Cause& c, std::ostream* os) {
    *os << c.label;
}

class CauseTest : public DetailTest, public ::testing::WithParamInterface<Cause> {};

// The realm's ticket cache as a host whose clock runs `seconds` ahead of the KDC's holds it:
// the cache's header keeps the offset to the KDC's time, which MIT krb5 applies to every
// request and to the tickets' lifetimes.
std::string TicketCacheAhead(const TemporaryDirectory& directory, std::uint32_t seconds) {
    const std::string cache = ReadFile(RealmEnvironment::Realm().Path("ccache"));
    const std::size_t headerLength =
        (static_cast<unsigned char>(cache.at(2)) << 8) | static_cast<unsigned char>(cache.at(3));
    // Version 0x0504; one header field: tag 1 (the KDC time offset), 8 bytes, seconds and
    // microseconds, big-endian.
    std::string shifted("\x05\x04\x00\x0c\x00\x01\x00\x08", 8);
    for (int shift = 24; shift >= 0; shift -= 8) {
        shifted += static_cast<char>((seconds >> shift) & 0xFF);
    }
    shifted += std::string(4, '\0');
    shifted += cache.substr(4 + headerLength);
    WriteFile(directory / "ccache", shifted);
    return "FILE:" + (directory / "ccache");
}

// The first leg of `initiator`, which is to fail; its detail.
StatusDetail FirstLegOf(DetailTest& t, ChainedNegotiateAuthenticatorWrapper initiator) {
    EXPECT_NE(t.Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    const StatusDetail detail = initiator.LastStatusDetail();
    initiator.Dispose();
    return detail;
}

TEST_P(CauseTest, HasItsOwnCategoryAndAMessageNamingIt) {
    const Cause& cause = GetParam();
    const StatusDetail detail = cause.run(*this);
    EXPECT_EQ(detail.category, cause.category) << Narrow(Describe(detail));
    EXPECT_TRUE(detail.status.has_value());
    EXPECT_NE(Narrow(detail.message).find(cause.named), std::string::npos)
        << Narrow(detail.message);
    std::printf("%-24s %s\n", cause.label, Narrow(Describe(detail)).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Realm, CauseTest,
    ::testing::Values(
        Cause{"MalformedToken", StatusCategory::MalformedToken, "Invalid token",
              [](DetailTest& t) {
                  NegotiateAuthenticator acceptor;
                  t.Accept(acceptor, Bytes(40, 'A'));
                  const StatusDetail detail = acceptor.LastStatusDetail();
                  acceptor.Dispose();
                  return detail;
              }},
        Cause{"ReplayedToken", StatusCategory::Replay, "replay",
              [](DetailTest& t) {
                  ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, kTarget);
                  EXPECT_EQ(t.Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
                  const Bytes first = Kept(t.token);
                  NegotiateAuthenticator once;
                  NegotiateAuthenticator again;
                  EXPECT_EQ(t.Accept(once, first), SEC_E_OK);
                  t.Accept(again, first);
                  const StatusDetail detail = again.LastStatusDetail();
                  initiator.Dispose();
                  once.Dispose();
                  again.Dispose();
                  return detail;
              }},
        // bob's principal requires pre-authentication, so the KDC itself refuses the password.
        Cause{"WrongPassword", StatusCategory::LogonDenied, "Preauthentication failed",
              [](DetailTest& test) {
                  DetailTexts::Secret(u"not-bobs-password");
                  return FirstLegOf(
                      test, ChainedNegotiateAuthenticatorWrapper(u"TEST.LOCAL", u"bob",
                                                                 u"not-bobs-password", kTarget));
              }},
        Cause{"UnknownTargetService", StatusCategory::TargetUnknown,
              "not found in Kerberos database",
              [](DetailTest& test) {
                  return FirstLegOf(test, ChainedNegotiateAuthenticatorWrapper(
                                              std::intptr_t{0}, u"HTTP@no-such-service"));
              }},
        // A ticket for a service the KDC knows but whose key this acceptor lacks.
        Cause{"TicketForAnotherService", StatusCategory::TargetUnknown, "not found in keytab",
              [](DetailTest& t) {
                  ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, u"HTTP@other");
                  EXPECT_EQ(t.Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
                  NegotiateAuthenticator acceptor;
                  t.Accept(acceptor, Kept(t.token));
                  const StatusDetail detail = acceptor.LastStatusDetail();
                  initiator.Dispose();
                  acceptor.Dispose();
                  return detail;
              }},
        Cause{"EmptyTicketCache", StatusCategory::NoCredentials,
              "No Kerberos credentials available",
              [](DetailTest& test) {
                  const TemporaryDirectory empty("negauth-empty-cache");
                  const ScopedEnvironment cache("KRB5CCNAME", "FILE:" + (empty / "ccache"));
                  return FirstLegOf(
                      test, ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0}, kTarget));
              }},
        // Two days on, the realm's ticket-granting ticket (a day's lifetime) has expired: the
        // host is to renew its credentials, which is neither the refusal of a wrong password
        // nor an empty cache. The status is Windows' for no credentials; the category and the
        // UTF-8 API's Status tell the difference.
        Cause{"ExpiredTicketCache", StatusCategory::CredentialsExpired, "expired",
              [](DetailTest& test) {
                  const TemporaryDirectory directory("negauth-expired-cache");
                  const ScopedEnvironment cache("KRB5CCNAME",
                                                TicketCacheAhead(directory, 2 * 24 * 3600));
                  const StatusDetail detail = FirstLegOf(
                      test, ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0}, kTarget));
                  EXPECT_EQ(detail.status, platform::SEC_E_NO_CREDENTIALS);
                  InitiatorOptions options;
                  options.target = Narrow(*kTarget);
                  Initiator initiator(options);
                  const Result result = initiator.Step();
                  EXPECT_EQ(result.status, Status::CredentialsExpired) << Describe(result);
                  EXPECT_EQ(result.nativeStatus, platform::SEC_E_NO_CREDENTIALS);
                  EXPECT_EQ(result.detail.category, StatusCategory::CredentialsExpired);
                  return detail;
              }},
        // Whoever reads the time first meets the skew: the KDC, when the cache lacks the
        // service's ticket, else the acceptor.
        Cause{"ClockAnHourAhead", StatusCategory::ClockSkew, "Clock skew too great",
              [](DetailTest& t) {
                  const TemporaryDirectory directory("negauth-skewed-cache");
                  const ScopedEnvironment cache("KRB5CCNAME", TicketCacheAhead(directory, 3600));
                  ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, kTarget);
                  StatusDetail detail;
                  if (t.Initiate(initiator, std::nullopt) == SEC_I_CONTINUE_NEEDED) {
                      NegotiateAuthenticator acceptor;
                      t.Accept(acceptor, Kept(t.token));
                      detail = acceptor.LastStatusDetail();
                      acceptor.Dispose();
                  } else {
                      detail = initiator.LastStatusDetail();
                  }
                  initiator.Dispose();
                  return detail;
              }},
        Cause{"DisabledAccount", StatusCategory::LogonDenied, "revoked",
              [](DetailTest& test) {
                  return FirstLegOf(test, ChainedNegotiateAuthenticatorWrapper(
                                              u"TEST.LOCAL", Utf16(TestRealm::kDisabled.name),
                                              Password(TestRealm::kDisabled), kTarget));
              }}),
    [](const auto& info) { return std::string(info.param.label); });

// What the KDC's log shows of bob's initial-ticket requests: how many were answered (issued or
// refused: NEEDED_PREAUTH is only the KDC asking for pre-authentication within the same
// request), how many refused his password (what a lockout policy counts), and every line.
struct KdcRequestsOfBob {
    std::size_t lines = 0;
    std::size_t answered = 0;
    std::size_t refused = 0;
};

KdcRequestsOfBob RequestsOfBob() {
    std::istringstream log(ReadFile(RealmEnvironment::Realm().Path("kdc.log")));
    KdcRequestsOfBob requests;
    for (std::string line; std::getline(log, line);) {
        if (line.find("AS_REQ") == std::string::npos ||
            line.find("bob@TEST.LOCAL") == std::string::npos) {
            continue;
        }
        ++requests.lines;
        if (line.find("NEEDED_PREAUTH") == std::string::npos) {
            ++requests.answered;
        }
        if (line.find("PREAUTH_FAILED") != std::string::npos) {
            ++requests.refused;
        }
    }
    return requests;
}

struct KdcContact {
    const char* label;
    bool target;
    bool rightPassword;
    std::int32_t firstLeg;
    std::size_t answered;  // requests the KDC answered for this one attempt
    std::size_t refused;
};

void PrintTo(const KdcContact& c, std::ostream* os) {
    *os << c.label;
}

class KdcContactTest : public DetailTest, public ::testing::WithParamInterface<KdcContact> {};

// One attempt (an object's first leg) costs the account at most one request at the KDC: none at
// all when there is no target, since the exchange can then only be NTLM's, and exactly one with
// a target, whose answer also explains a refusal. A second request would count a wrong password
// twice towards a lockout and double the wait for a KDC that does not answer.
TEST_P(KdcContactTest, AnAttemptAsksTheKdcOnceAndOnlyWhenKerberosCanServe) {
    const KdcContact& c = GetParam();
    const std::u16string password =
        c.rightPassword ? Password(TestRealm::kBob) : std::u16string(u"not-bobs-password");
    DetailTexts::Secret(password);
    const KdcRequestsOfBob before = RequestsOfBob();
    ChainedNegotiateAuthenticatorWrapper initiator(u"TEST.LOCAL", u"bob", password,
                                                   c.target ? kTarget : Text());
    EXPECT_EQ(Initiate(initiator, std::nullopt), c.firstLeg);
    if (c.firstLeg == platform::SEC_E_LOGON_DENIED) {
        EXPECT_NE(Narrow(initiator.LastStatusDetail().message).find("Preauthentication failed"),
                  std::string::npos);
    }
    initiator.Dispose();
    const KdcRequestsOfBob after = RequestsOfBob();
    if (!c.target) {
        EXPECT_EQ(after.lines, before.lines) << RealmEnvironment::Realm().Log();
    }
    EXPECT_EQ(after.answered - before.answered, c.answered) << RealmEnvironment::Realm().Log();
    EXPECT_EQ(after.refused - before.refused, c.refused) << RealmEnvironment::Realm().Log();
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, KdcContactTest,
    ::testing::Values(
        // NTLM checks nothing at the first leg; its server refuses a wrong password later.
        KdcContact{"NtlmWrongPassword", false, false, SEC_I_CONTINUE_NEEDED, 0, 0},
        KdcContact{"NtlmRightPassword", false, true, SEC_I_CONTINUE_NEEDED, 0, 0},
        KdcContact{"KerberosWrongPassword", true, false, platform::SEC_E_LOGON_DENIED, 1, 1},
        KdcContact{"KerberosRightPassword", true, true, SEC_I_CONTINUE_NEEDED, 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The KDC goes away: a second KDC of the realm serves an exchange, is stopped, and the next
// acquisition cannot reach any KDC. How long that took is part of what a host wants to know.
TEST_F(DetailTest, AStoppedKdcIsNoAuthorityReachable) {
    SecondKdc kdc(RealmEnvironment::Realm());
    const ScopedEnvironment config("KRB5_CONFIG", kdc.Config());
    {
        ChainedNegotiateAuthenticatorWrapper initiator(u"TEST.LOCAL", u"alice",
                                                       Password(TestRealm::kAlice), kTarget);
        ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED) << kdc.Log();
        initiator.Dispose();
    }
    kdc.Stop();
    ChainedNegotiateAuthenticatorWrapper initiator(u"TEST.LOCAL", u"alice",
                                                   Password(TestRealm::kAlice), kTarget);
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t status = Initiate(initiator, std::nullopt);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const StatusDetail detail = initiator.LastStatusDetail();
    EXPECT_EQ(status, platform::SEC_E_NO_AUTHENTICATING_AUTHORITY);
    EXPECT_EQ(detail.category, StatusCategory::NoAuthorityReachable);
    EXPECT_NE(Narrow(detail.message).find("Cannot contact any KDC"), std::string::npos)
        << Narrow(detail.message);
    std::printf("%-24s %s\nthe stopped KDC's failure took %lld ms\n", "StoppedKdc",
                Narrow(Describe(detail)).c_str(), static_cast<long long>(took.count()));
    initiator.Dispose();
}

// What the library decides without the platform carries none of the platform's codes, even
// right after a call the platform refused: a token no 32-bit size can describe, and a token
// after UnInit, where the object has no buffer left to copy it into.
TEST_F(DetailTest, WhatTheLibraryDecidesAloneKeepsNoOlderPlatformAnswer) {
    NegotiateAuthenticator acceptor;
    ASSERT_EQ(Accept(acceptor, Bytes(40, 'A')), platform::SEC_E_INVALID_TOKEN);
    ASSERT_EQ(acceptor.LastStatusDetail().source, NativeSource::GssApi);

    const std::size_t length = std::size_t{1} << 31;
    void* reserved =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(reserved), length);
    EXPECT_EQ(acceptor.ProcessAuthInfo(huge, reply, user, domain), SEC_E_INSUFFICIENT_MEMORY);
    munmap(reserved, length);
    StatusDetail detail = Seen("acceptor", acceptor.LastStatusDetail());
    EXPECT_EQ(detail.category, StatusCategory::OutOfMemory);
    EXPECT_EQ(detail.source, NativeSource::None);
    EXPECT_TRUE(detail.message.empty());

    acceptor.UnInit();
    EXPECT_THROW(acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(), reply, user, domain),
                 AbsentDestinationError);
    detail = Seen("acceptor", acceptor.LastStatusDetail());
    EXPECT_EQ(detail.status, std::nullopt);
    EXPECT_EQ(detail.category, StatusCategory::Internal);
    EXPECT_EQ(detail.source, NativeSource::None);
    acceptor.Dispose();
}

}  // namespace
}  // namespace negauth::integration
