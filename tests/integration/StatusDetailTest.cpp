// Outbound Kerberos with a target name, the negotiated mechanism on both sides, and the status
// detail of every cause this realm can produce, through the classes and the POSIX backend.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/Errors.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/Status.h>
#include <negauth/StatusDetail.h>
#include "auth/LocalMemory.h"
#include "tests/integration/support/DetailTexts.h"
#include "tests/integration/support/Process.h"
#include "tests/integration/support/RealmEnvironment.h"
#include "tests/integration/support/SecondKdc.h"
#include "tests/integration/support/TemporaryDirectory.h"
#include "tests/integration/support/Tokens.h"

namespace negauth::integration {
namespace {

const bool kRealm = RealmEnvironment::Register();
const bool kDetailTexts = DetailTexts::Register();

using Bytes = std::vector<std::uint8_t>;

std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (const char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// A detail the host would see: kept for the search at the end, shown in the test's output.
StatusDetail Seen(const char* who, const StatusDetail& detail) {
    DetailTexts::Keep(detail);
    std::printf("%s: %s\n", who, Narrow(Describe(detail)).c_str());
    return detail;
}

Bytes Kept(const Text& token) {
    Bytes bytes = FromBase64(token);
    DetailTexts::Token(bytes);
    return bytes;
}

std::u16string Password(const RealmUser& user) {
    const std::u16string password = Utf16(user.password);
    DetailTexts::Secret(password);
    return password;
}

const Text kTarget = u"HTTP@localhost";

class DetailTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
        // So that the KDC itself refuses a wrong password of bob's.
        const ProcessResult modified =
            RealmEnvironment::Realm().Kadmin("modprinc +requires_preauth bob\n");
        ASSERT_EQ(modified.exitCode, 0) << modified.output;
    }
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }

    // One acceptor leg with `token`, its detail seen.
    std::int32_t Accept(NegotiateAuthenticator& acceptor, const Bytes& token) {
        const std::int32_t status =
            acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
        Seen("acceptor", acceptor.LastStatusDetail());
        return status;
    }
    std::int32_t Initiate(ChainedNegotiateAuthenticator& initiator, const Text& serverToken) {
        const std::int32_t status = initiator.ProcessToken(serverToken, token);
        Seen("initiator", initiator.LastStatusDetail());
        return status;
    }

    Text token;
    Text reply;
    Text user;
    Text domain;
};

struct Identity {
    const char* label;
    std::function<ChainedNegotiateAuthenticatorWrapper()> make;
};

class KerberosWithTargetTest : public DetailTest, public ::testing::WithParamInterface<Identity> {};

// Kerberos completes the acceptor in one leg; the initiator is done only once it has read the
// acceptor's reply, which proves the server, and both name the mechanism.
TEST_P(KerberosWithTargetTest, IsNegotiatedAndTheServerVerified) {
    ChainedNegotiateAuthenticatorWrapper initiator = GetParam().make();
    NegotiateAuthenticator acceptor;
    ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(initiator.NegotiatedPackage(), u"Kerberos");
    ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_E_OK);
    EXPECT_EQ(user, u"alice");
    EXPECT_EQ(domain, u"TEST.LOCAL");
    ASSERT_TRUE(reply && !reply->empty()) << "the mutual-authentication reply";
    Kept(reply);

    const std::int32_t done = Initiate(initiator, reply);
    EXPECT_EQ(done, SEC_E_OK);
    EXPECT_EQ(token, u"") << "nothing more to send";
    for (NegotiateAuthenticator* side :
         {static_cast<NegotiateAuthenticator*>(&initiator), &acceptor}) {
        EXPECT_EQ(side->NegotiatedPackage(), u"Kerberos");
        const StatusDetail detail = side->LastStatusDetail();
        EXPECT_EQ(detail.status, SEC_E_OK);
        EXPECT_EQ(detail.category, StatusCategory::None);
        EXPECT_EQ(detail.mechanism, Mechanism::Kerberos);
    }
    initiator.Dispose();
    acceptor.Dispose();
}

INSTANTIATE_TEST_SUITE_P(Identities, KerberosWithTargetTest,
                         ::testing::Values(Identity{"DefaultCredentials",
                                                    [] {
                                                        return ChainedNegotiateAuthenticatorWrapper(
                                                            std::intptr_t{0}, kTarget);
                                                    }},
                                           Identity{"ExplicitCredentials",
                                                    [] {
                                                        return ChainedNegotiateAuthenticatorWrapper(
                                                            u"TEST.LOCAL", u"alice",
                                                            Password(TestRealm::kAlice), kTarget);
                                                    }},
                                           Identity{"WindowsFormOfTheTarget",
                                                    [] {
                                                        return ChainedNegotiateAuthenticatorWrapper(
                                                            std::intptr_t{0}, u"HTTP/localhost");
                                                    }}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without the server's reply, or with one that does not prove the server, there is no success.
TEST_F(DetailTest, TheInitiatorWithATargetNeedsTheServersProof) {
    ChainedNegotiateAuthenticatorWrapper unanswered(std::intptr_t{0}, kTarget);
    ASSERT_EQ(Initiate(unanswered, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(Initiate(unanswered, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);
    unanswered.Dispose();

    ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, kTarget);
    NegotiateAuthenticator acceptor;
    ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_E_OK);
    Bytes altered = Kept(reply);
    altered[altered.size() - 8] ^= 0x5A;
    const std::int32_t status = Initiate(initiator, EncodeBase64(altered));
    EXPECT_NE(status, SEC_E_OK);
    EXPECT_NE(initiator.LastStatusDetail().category, StatusCategory::None);
    initiator.Dispose();
    acceptor.Dispose();
}

// Another implementation's acceptor (python-gssapi over MIT krb5) takes our Kerberos initiator:
// it names the client as a Kerberos principal, and our side verifies its reply.
TEST_F(DetailTest, APythonGssapiAcceptorTakesOurKerberosInitiator) {
    InteractiveProcess peer({NEGAUTH_PYTHON3, NEGAUTH_GSS_PEER, "accept"});
    ChainedNegotiateAuthenticatorWrapper initiator(std::intptr_t{0}, kTarget);
    ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    Kept(token);
    peer.WriteLine("TOKEN " + Narrow(*token));
    std::istringstream answer(peer.ReadLine());
    std::string kind;
    std::string name;
    std::string last;
    answer >> kind >> name >> last;
    ASSERT_EQ(kind, "DONE") << answer.str();
    EXPECT_EQ(name, "alice@TEST.LOCAL") << "a Kerberos principal, not TEST\\alice";
    const Text serverToken = last == "-" ? Text(u"") : Text(Utf16(last));
    Kept(serverToken);
    EXPECT_EQ(Initiate(initiator, serverToken), SEC_E_OK);
    EXPECT_EQ(initiator.NegotiatedPackage(), u"Kerberos");
    EXPECT_EQ(initiator.LastStatusDetail().mechanism, Mechanism::Kerberos);
    initiator.Dispose();
}

// Without a target the initiator speaks NTLM as it always did: two acceptor legs, the client
// named DOMAIN-style, and both sides name NTLM.
TEST_F(DetailTest, WithoutATargetNtlmIsNegotiatedAsBefore) {
    for (const bool explicitIdentity : {true, false}) {
        SCOPED_TRACE(explicitIdentity ? "explicit identity" : "default credentials");
        ChainedNegotiateAuthenticatorWrapper initiator =
            explicitIdentity ? ChainedNegotiateAuthenticatorWrapper(u"TEST", u"alice",
                                                                    Password(TestRealm::kAlice))
                             : ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0});
        NegotiateAuthenticator acceptor;
        ASSERT_EQ(Initiate(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
        ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_I_CONTINUE_NEEDED);
        ASSERT_EQ(Initiate(initiator, reply), SEC_I_CONTINUE_NEEDED);
        Kept(reply);
        ASSERT_EQ(Accept(acceptor, Kept(token)), SEC_E_OK);
        EXPECT_EQ(user, u"alice");
        EXPECT_EQ(domain, u"TEST");
        for (NegotiateAuthenticator* side :
             {static_cast<NegotiateAuthenticator*>(&initiator), &acceptor}) {
            EXPECT_EQ(side->NegotiatedPackage(), u"NTLM");
            EXPECT_EQ(side->LastStatusDetail().mechanism, Mechanism::Ntlm);
        }
        EXPECT_EQ(acceptor.LastStatusDetail().category, StatusCategory::None);
        initiator.Dispose();
        acceptor.Dispose();
    }
}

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
        // host is to renew its credentials, which is not the refusal of a wrong password.
        Cause{"ExpiredTicketCache", StatusCategory::NoCredentials, "expired",
              [](DetailTest& test) {
                  const TemporaryDirectory directory("negauth-expired-cache");
                  const ScopedEnvironment cache("KRB5CCNAME",
                                                TicketCacheAhead(directory, 2 * 24 * 3600));
                  const StatusDetail detail = FirstLegOf(
                      test, ChainedNegotiateAuthenticatorWrapper(std::intptr_t{0}, kTarget));
                  EXPECT_EQ(detail.status, platform::SEC_E_NO_CREDENTIALS);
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
