// LastStatusDetail() of the three classes: the category each outcome is read as, the platform's
// codes and message taken from the call that decided, nothing taken over from an older call,
// and errors that were raised.
#include <new>
#include <string>

#include <negauth/BasicAuthenticator.h>
#include <negauth/Errors.h>
#include <negauth/StatusDetail.h>
#include "tests/unit/InitiatorFixture.h"
#include "tests/unit/TestableAcceptor.h"

namespace negauth::testing {
namespace {

using Category = StatusCategory;

class StatusDetailTest : public InitiatorTest {
protected:
    std::int32_t Leg(TestableAcceptor& acceptor, const Bytes& token) {
        return acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    }

    // A failure of some earlier call on this thread, which no later detail may take over.
    void LeaveAnOlderFailureBehind() {
        platform.acquire.push_back(
            {SEC_E_NO_CREDENTIALS, false,
             DetailAction{NATIVE_SOURCE_GSSAPI, SEC_E_NO_CREDENTIALS, 0, 0x70000, 5, 0,
                          NATIVE_MECHANISM_KERBEROS, u"an older failure"}});
        TestableInitiator other(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_EQ(Step(other, std::nullopt), SEC_E_NO_CREDENTIALS);
    }

    Text user;
    Text domain;
};

void ExpectNothingFromThePlatform(const StatusDetail& detail) {
    EXPECT_EQ(detail.source, NativeSource::None);
    EXPECT_EQ(detail.mechanism, Mechanism::None);
    EXPECT_EQ(detail.sspiStatus, 0);
    EXPECT_EQ(detail.gssMajor, 0u);
    EXPECT_EQ(detail.gssMinor, 0u);
    EXPECT_TRUE(detail.message.empty())
        << std::string(detail.message.begin(), detail.message.end());
}

struct CategoryCase {
    std::uint32_t status;
    Category category;
};

void PrintTo(const CategoryCase& c, std::ostream* os) {
    *os << std::hex << c.status;
}

class SecurityStatusCategoryTest : public StatusDetailTest,
                                   public ::testing::WithParamInterface<CategoryCase> {};

// The acceptor passes the service's status through; the detail reads it and keeps the status
// as the platform reported it.
TEST_P(SecurityStatusCategoryTest, TheAcceptorsDetailReadsTheServicesStatus) {
    const auto status = static_cast<std::int32_t>(GetParam().status);
    GiveProcessCredential();
    platform.accept.push_back({status});
    platform.queryToken.push_back({SEC_E_OK});
    TestableAcceptor acceptor;
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), status);
    const StatusDetail detail = acceptor.LastStatusDetail();
    EXPECT_EQ(detail.status, status);
    EXPECT_EQ(detail.category, GetParam().category);
    EXPECT_EQ(detail.source, NativeSource::Sspi);
    EXPECT_EQ(detail.sspiStatus, status == SEC_E_OK ? 0 : status)
        << "a completed leg is described by its token query";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecurityStatusCategoryTest,
    ::testing::Values(CategoryCase{0, Category::None},
                      CategoryCase{0x00090312, Category::None},            // continue needed
                      CategoryCase{0x80090308, Category::MalformedToken},  // invalid token
                      CategoryCase{0x8009030F, Category::MalformedToken},  // message altered
                      CategoryCase{0x8009030C, Category::LogonDenied},
                      CategoryCase{0x80090317, Category::LogonDenied},  // context expired
                      CategoryCase{0x80090324, Category::ClockSkew},
                      CategoryCase{0x80090310, Category::Replay},  // out of sequence
                      CategoryCase{0x8009030E, Category::NoCredentials},
                      CategoryCase{0x80090311, Category::NoAuthorityReachable},
                      CategoryCase{0x80090303, Category::TargetUnknown},
                      CategoryCase{0x80090322, Category::TargetUnknown},  // wrong principal
                      CategoryCase{0x80090302, Category::Unsupported},
                      CategoryCase{0x80090305, Category::Unsupported},  // no such package
                      CategoryCase{0x00090320, Category::Unsupported},  // a step not taken
                      CategoryCase{0x80090304, Category::Internal},
                      CategoryCase{0x80090301, Category::Internal},  // invalid handle
                      CategoryCase{0x80091234, Category::Internal}));

TEST_F(StatusDetailTest, BeforeAnyCallThereIsNoStatusAndNothingWentWrong) {
    TestableAcceptor acceptor;
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    BasicAuthenticator basic;
    for (const StatusDetail& detail :
         {acceptor.LastStatusDetail(), initiator.LastStatusDetail(), basic.LastStatusDetail()}) {
        EXPECT_EQ(detail.status, std::nullopt);
        EXPECT_EQ(detail.category, Category::None);
        ExpectNothingFromThePlatform(detail);
    }
}

// The platform's own codes, mechanism and message reach the host unchanged, the message cut to
// what the record holds; a success afterwards is read afresh.
TEST_F(StatusDetailTest, ThePlatformsCodesAndMessageComeFromTheCallThatDecided) {
    GiveProcessCredential();
    const std::u16string longMessage(700, u'm');
    platform.accept.push_back(
        {SEC_E_TIME_SKEW,
         {},
         false,
         DetailAction{NATIVE_SOURCE_GSSAPI, SEC_E_TIME_SKEW, 0, 0xD0000, 0x96C73A25, 0,
                      NATIVE_MECHANISM_KERBEROS, u"Clock skew too great"}});
    TestableAcceptor acceptor;
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_TIME_SKEW);
    StatusDetail detail = acceptor.LastStatusDetail();
    EXPECT_EQ(detail.category, Category::ClockSkew);
    EXPECT_EQ(detail.source, NativeSource::GssApi);
    EXPECT_EQ(detail.mechanism, Mechanism::Kerberos);
    EXPECT_EQ(detail.sspiStatus, SEC_E_TIME_SKEW);
    EXPECT_EQ(detail.gssMajor, 0xD0000u);
    EXPECT_EQ(detail.gssMinor, 0x96C73A25u);
    EXPECT_EQ(detail.message, u"Clock skew too great");
    EXPECT_EQ(platform.detailQueries, 1);

    acceptor.UnInit();
    platform.accept.push_back({SEC_E_LOGON_DENIED,
                               {},
                               false,
                               DetailAction{NATIVE_SOURCE_SSPI, SEC_E_LOGON_DENIED, 0, 0, 0, 0,
                                            NATIVE_MECHANISM_NTLM, longMessage}});
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_LOGON_DENIED);
    detail = acceptor.LastStatusDetail();
    EXPECT_EQ(detail.mechanism, Mechanism::Ntlm);
    EXPECT_EQ(detail.gssMajor, 0u) << "nothing of the earlier detail stays";
    EXPECT_EQ(detail.message, longMessage.substr(0, NATIVE_DETAIL_MESSAGE_CAPACITY - 1));

    acceptor.UnInit();
    platform.accept.push_back({SEC_E_OK, TokenOf(4)});
    platform.queryToken.push_back(
        {SEC_E_OK, std::nullopt,
         DetailAction{NATIVE_SOURCE_GSSAPI, 0, 0, 0, 0, 0, NATIVE_MECHANISM_KERBEROS}});
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), SEC_E_OK);
    detail = acceptor.LastStatusDetail();
    EXPECT_EQ(detail.status, 0);
    EXPECT_EQ(detail.category, Category::None);
    EXPECT_EQ(detail.mechanism, Mechanism::Kerberos);
    EXPECT_TRUE(detail.message.empty());
}

// Outcomes the library decides without asking the platform carry no native part, whatever the
// thread's most recent platform call said.
TEST_F(StatusDetailTest, WhatTheLibraryDecidesAloneCarriesNoNativeDetail) {
    LeaveAnOlderFailureBehind();
    TestableAcceptor acceptor;
    ASSERT_EQ(Leg(acceptor, TokenOf(10)), NEGAUTH_E_NO_CREDENTIAL);
    StatusDetail detail = acceptor.LastStatusDetail();
    EXPECT_EQ(detail.status, NEGAUTH_E_NO_CREDENTIAL);
    EXPECT_EQ(detail.category, Category::NoCredentials);
    ExpectNothingFromThePlatform(detail);

    GiveProcessCredential();
    platform.failLocalAllocAt = {platform.localAllocCount + 1};  // the grown working buffer
    ASSERT_EQ(Leg(acceptor, TokenOf(4000)), SEC_E_INSUFFICIENT_MEMORY);
    detail = acceptor.LastStatusDetail();
    EXPECT_EQ(detail.category, Category::OutOfMemory);
    ExpectNothingFromThePlatform(detail);

    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, TokenOf(8)});
    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    ASSERT_EQ(Step(initiator, std::nullopt), NEGAUTH_E_NO_SERVER_TOKEN);
    detail = initiator.LastStatusDetail();
    EXPECT_EQ(detail.category, Category::MalformedToken) << "the server sent no token";
    ExpectNothingFromThePlatform(detail);

    TestableInitiator early(u"EXAMPLE", u"bob", u"secret");
    ASSERT_EQ(Step(early, Base64Of(TokenOf(8))), SEC_E_OK);
    EXPECT_EQ(early.LastStatusDetail().category, Category::None);
    ExpectNothingFromThePlatform(early.LastStatusDetail());
}

// An operation that raises has no status; the error is read as what it is, and the error that
// reaches the caller is the one raised.
TEST_F(StatusDetailTest, ARaisedErrorLeavesTheStatusAbsent) {
    GiveProcessCredential();
    TestableAcceptor acceptor;
    EXPECT_THROW(acceptor.ProcessAuthInfo(std::nullopt, reply, user, domain), NullReferenceError);
    EXPECT_EQ(acceptor.LastStatusDetail().status, std::nullopt);
    EXPECT_EQ(acceptor.LastStatusDetail().category, Category::MalformedToken);

    TestableInitiator initiator(u"EXAMPLE", u"bob", u"secret");
    EXPECT_THROW(Step(initiator, u"not base64!"), FormatError);
    EXPECT_EQ(initiator.LastStatusDetail().status, std::nullopt);
    EXPECT_EQ(initiator.LastStatusDetail().category, Category::MalformedToken);

    platform.initialize.push_back({SEC_I_CONTINUE_NEEDED, {}, true, true});
    EXPECT_THROW(Step(initiator, std::nullopt), ScriptedFailure);
    EXPECT_EQ(initiator.LastStatusDetail().category, Category::Internal);

    platform.failLocalAllocAt = {platform.localAllocCount + 1};  // the copy of the user name
    EXPECT_THROW(Step(initiator, std::nullopt), std::bad_alloc);
    EXPECT_EQ(initiator.LastStatusDetail().status, std::nullopt);
    EXPECT_EQ(initiator.LastStatusDetail().category, Category::OutOfMemory);
}

TEST_F(StatusDetailTest, TheInitiatorsDetailNamesTheLegThatDecided) {
    platform.acquire.push_back(
        {SEC_E_NO_AUTHENTICATING_AUTHORITY, false,
         DetailAction{NATIVE_SOURCE_GSSAPI, SEC_E_NO_AUTHENTICATING_AUTHORITY, 0, 0xD0000, 7, 0,
                      NATIVE_MECHANISM_KERBEROS, u"Cannot contact any KDC"}});
    TestableInitiator initiator(u"TEST.LOCAL", u"bob", u"secret", u"HTTP@upstream");
    ASSERT_EQ(Step(initiator, std::nullopt), SEC_E_NO_AUTHENTICATING_AUTHORITY);
    StatusDetail detail = initiator.LastStatusDetail();
    EXPECT_EQ(detail.category, Category::NoAuthorityReachable);
    EXPECT_EQ(detail.message, u"Cannot contact any KDC");

    // A refused completion is the library's reading of a success: it names the mechanism.
    platform.initialize = {
        {SEC_I_CONTINUE_NEEDED, TokenOf(30), true, false, 0x902u},
        {SEC_E_OK, TokenOf(20), true, false, 0x900u,
         DetailAction{NATIVE_SOURCE_SSPI, 0, 0, 0, 0, 0, NATIVE_MECHANISM_NTLM}}};
    ASSERT_EQ(Step(initiator, std::nullopt), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(initiator.LastStatusDetail().category, Category::None);
    ASSERT_EQ(Step(initiator, Base64Of(TokenOf(50))), SEC_E_MUTUAL_AUTH_FAILED);
    detail = initiator.LastStatusDetail();
    EXPECT_EQ(detail.status, SEC_E_MUTUAL_AUTH_FAILED);
    EXPECT_EQ(detail.category, Category::LogonDenied);
    EXPECT_EQ(detail.mechanism, Mechanism::Ntlm);
    EXPECT_EQ(detail.sspiStatus, 0) << "the package itself reported success";
}

struct BasicCase {
    const char* name;
    Text user;
    Text password;
    std::optional<LogonAction> logon;  // when the logon is asked
    std::int32_t result;
    Category category;
    NativeSource source;
};

void PrintTo(const BasicCase& c, std::ostream* os) {
    *os << c.name;
}

class BasicDetailTest : public StatusDetailTest, public ::testing::WithParamInterface<BasicCase> {};

TEST_P(BasicDetailTest, ReadsTheCheckAndTheLogonsAnswer) {
    const BasicCase& c = GetParam();
    if (c.logon) {
        platform.logon.push_back(*c.logon);
    }
    BasicAuthenticator basic;
    std::int32_t lastError = 0;
    ASSERT_EQ(basic.ProcessAuthInfo(u"TEST", c.user, c.password, lastError), c.result);
    const StatusDetail detail = basic.LastStatusDetail();
    EXPECT_EQ(detail.status, c.result);
    EXPECT_EQ(detail.category, c.category);
    EXPECT_EQ(detail.source, c.source);
    if (c.source == NativeSource::Win32) {
        EXPECT_EQ(detail.win32Error, c.result == 1 ? 0 : lastError);
    }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, BasicDetailTest,
    ::testing::Values(
        BasicCase{"Accepted", u"alice", u"secret", LogonAction{1}, 1, Category::None,
                  NativeSource::Win32},
        BasicCase{"WrongPassword", u"alice", u"wrong", LogonAction{0, ERROR_LOGON_FAILURE}, 0,
                  Category::LogonDenied, NativeSource::Win32},
        BasicCase{"Disabled", u"alice", u"secret", LogonAction{0, ERROR_ACCOUNT_DISABLED}, 0,
                  Category::LogonDenied, NativeSource::Win32},
        BasicCase{"NoLogonServer", u"alice", u"secret", LogonAction{0, ERROR_NO_LOGON_SERVERS}, 0,
                  Category::NoAuthorityReachable, NativeSource::Win32},
        BasicCase{"UnknownError", u"alice", u"secret", LogonAction{0, 0xC0000001}, 0,
                  Category::Internal, NativeSource::Win32},
        BasicCase{"EmptyPassword", u"alice", u"", std::nullopt, 0, Category::LogonDenied,
                  NativeSource::None},
        BasicCase{"AbsentUser", std::nullopt, u"secret", std::nullopt, 0, Category::MalformedToken,
                  NativeSource::None},
        BasicCase{"NulInPassword", u"alice", u"sec\0ret"s, std::nullopt, 0,
                  Category::MalformedToken, NativeSource::None},
        BasicCase{"LogonRaises", u"alice", u"secret", LogonAction{1, 0, true}, 0,
                  Category::Internal, NativeSource::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusDetailTest, ABasicCheckThatRunsOutOfMemoryReadsSo) {
    platform.failLocalAllocAt = {1};  // the native copy of the user name
    BasicAuthenticator basic;
    std::int32_t lastError = 0;
    ASSERT_EQ(basic.ProcessAuthInfo(u"TEST", u"alice", u"secret", lastError), 0);
    EXPECT_EQ(lastError, NEGAUTH_BASIC_ABANDONED);
    EXPECT_EQ(basic.LastStatusDetail().category, Category::OutOfMemory);
    EXPECT_TRUE(platform.logonCalls.empty());
}

TEST(StatusDetailDescription, IsOneLineWithTheCategoryCodesAndMessage) {
    StatusDetail detail;
    detail.status = static_cast<std::int32_t>(0x80090310);
    detail.category = StatusCategory::Replay;
    detail.mechanism = Mechanism::Kerberos;
    detail.source = NativeSource::GssApi;
    detail.gssMajor = 0xD0000;
    detail.gssMinor = 0x96C73A9A;
    detail.message = u"Request is a replay";
    EXPECT_EQ(Describe(detail),
              u"replay: status 0x80090310, Kerberos, GSS-API major 0x000D0000 "
              u"minor 0x96C73A9A: Request is a replay");

    StatusDetail raised;
    raised.category = StatusCategory::OutOfMemory;
    EXPECT_EQ(Describe(raised), u"out of memory: raised");

    StatusDetail logon;
    logon.status = 0;
    logon.category = StatusCategory::LogonDenied;
    logon.source = NativeSource::Pam;
    logon.pamResult = 7;
    logon.message = u"Authentication failure";
    EXPECT_EQ(Describe(logon),
              u"logon denied: status 0x00000000, PAM result 7: "
              u"Authentication failure");
}

}  // namespace
}  // namespace negauth::testing
