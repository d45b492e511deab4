// The UTF-8 initiator: the records its options become at the seam (the extended identity record
// with its package list, the channel bindings buffer), how the class's outcomes read as one
// Result, and what never reaches the platform.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <negauth/Initiator.h>
#include "tests/unit/InitiatorFixture.h"

namespace negauth::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::string kClef = "\xF0\x9D\x84\x9E";  // U+1D11E

struct RecordCase {
    const char* name;
    bool explicitIdentity;
    AllowedMechanisms mechanisms;
    bool authData;
    bool extended;
    std::optional<std::u16string> packageList;
    std::u16string user;  // as the record counts it
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class InitiatorRecordTest : public InitiatorTest,
                            public ::testing::WithParamInterface<RecordCase> {};

TEST_P(InitiatorRecordTest, AcquiresWithThePackageListInTheExtendedRecord) {
    const RecordCase& c = GetParam();
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)}};
    {
        InitiatorOptions options;
        options.target = "HTTP@upstream.example";
        options.mechanisms = c.mechanisms;
        Initiator initiator = c.explicitIdentity
                                  ? Initiator("example", kClef + "bob", "pa" + kClef, options)
                                  : Initiator(options);
        const Result first = initiator.Step();
        EXPECT_EQ(first.status, Status::ContinueNeeded) << Describe(first);
        EXPECT_EQ(first.replyToken, "AQIDBAUGBwg=");
    }
    ASSERT_EQ(platform.acquireCalls.size(), 1u);
    const AcquireCall& call = platform.acquireCalls[0];
    EXPECT_EQ(call.package, u"Negotiate");
    EXPECT_EQ(call.credentialUse, SECPKG_CRED_OUTBOUND);
    EXPECT_EQ(call.authDataGiven, c.authData);
    EXPECT_EQ(call.libraryRecord, c.extended) << "an extended record comes in the library's";
    EXPECT_EQ(call.authDataVersion == SEC_WINNT_AUTH_IDENTITY_VERSION, c.extended);
    EXPECT_EQ(call.packageList, c.packageList);
    EXPECT_EQ(call.user, c.user);
    if (c.extended) {
        EXPECT_EQ(call.extendedLength, sizeof(SEC_WINNT_AUTH_IDENTITY_EXW));
        EXPECT_EQ(call.flags, SEC_WINNT_AUTH_IDENTITY_UNICODE);
    }
    if (c.explicitIdentity) {
        EXPECT_EQ(call.domain, u"example");
        EXPECT_EQ(call.password, u"pa\U0001D11E");
    } else {
        EXPECT_EQ(call.userPointer, nullptr);
        EXPECT_EQ(call.passwordPointer, nullptr);
    }
    ASSERT_EQ(platform.initializeCalls.size(), 1u);
    EXPECT_EQ(platform.initializeCalls[0].targetName, u"HTTP/upstream.example");
    ExpectCopiesWiped();
}

const std::u16string kBob = u"\U0001D11Ebob";

INSTANTIATE_TEST_SUITE_P(
    Records, InitiatorRecordTest,
    ::testing::Values(RecordCase{"NegotiateExplicit", true, AllowedMechanisms::Negotiate, true,
                                 false, std::nullopt, kBob},
                      RecordCase{"NegotiateOwnIdentity", false, AllowedMechanisms::Negotiate, false,
                                 false, std::nullopt, u""},
                      RecordCase{"KerberosOnlyExplicit", true, AllowedMechanisms::KerberosOnly,
                                 true, true, u"Kerberos", kBob},
                      RecordCase{"KerberosOnlyOwnIdentity", false, AllowedMechanisms::KerberosOnly,
                                 true, true, u"Kerberos", u""},
                      RecordCase{"NtlmOnlyExplicit", true, AllowedMechanisms::NtlmOnly, true, true,
                                 u"NTLM", kBob}));

TEST_F(InitiatorTest, EveryLegCarriesTheChannelBindingsRecordAfterTheToken) {
    const std::string data = "tls-server-end-point:\x01\x02\x03";
    InitiatorOptions options;
    options.target = "HTTP@upstream.example";
    options.channelBindings.assign(data.begin(), data.end());
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(8)},
                           {SEC_E_OK, {}, true, false, ISC_RET_MUTUAL_AUTH}};
    Initiator initiator("", "bob", "secret", options);
    EXPECT_EQ(initiator.Step().status, Status::ContinueNeeded);
    EXPECT_EQ(initiator.Step("AQID").status, Status::Ok);

    Bytes expected(sizeof(SEC_CHANNEL_BINDINGS));
    SEC_CHANNEL_BINDINGS record{};
    record.cbApplicationDataLength = static_cast<ULONG>(data.size());
    record.dwApplicationDataOffset = sizeof(SEC_CHANNEL_BINDINGS);
    std::memcpy(expected.data(), &record, sizeof record);
    expected.insert(expected.end(), data.begin(), data.end());
    ASSERT_EQ(platform.initializeCalls.size(), 2u);
    for (const InitializeCall& call : platform.initializeCalls) {
        EXPECT_EQ(call.input.count, 2u);
        EXPECT_EQ(call.input.type, SECBUFFER_TOKEN) << "the token stays the first buffer";
        ASSERT_TRUE(call.input.channelBindings.has_value());
        EXPECT_THAT(*call.input.channelBindings, ElementsAreArray(expected));
    }
    EXPECT_EQ(platform.initializeCalls[1].input.bytes, Bytes({1, 2, 3}));
}

TEST_F(InitiatorTest, WithoutBindingsTheDescriptorHoldsTheTokenAlone) {
    Initiator initiator("", "bob", "secret", {});
    EXPECT_EQ(initiator.Step().status, Status::ContinueNeeded);
    ASSERT_EQ(platform.initializeCalls.size(), 1u);
    EXPECT_EQ(platform.initializeCalls[0].input.count, 1u);
    EXPECT_FALSE(platform.initializeCalls[0].input.channelBindings.has_value());
}

struct StepCase {
    const char* name;
    std::vector<std::string> serverTokens;  // one Step each, "" for none
    std::vector<InitializeAction> legs;
    std::vector<Status> statuses;
    Mechanism mechanism;  // of the last step
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class InitiatorStepTest : public InitiatorTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(InitiatorStepTest, ReadsTheClassOutcomeAsOneStatus) {
    const StepCase& c = GetParam();
    platform.initialize.assign(c.legs.begin(), c.legs.end());
    InitiatorOptions options;
    options.target = "HTTP@upstream.example";
    Initiator initiator("EXAMPLE", "bob", "secret", options);
    std::vector<Status> statuses;
    Result last;
    for (const std::string& token : c.serverTokens) {
        last = initiator.Step(token);
        statuses.push_back(last.status);
        if (last.status == Status::OutOfSequence) {
            // The server spoke first: its token is what is wrong, not a replay; and the class's
            // 0 is not handed on as if it were a success.
            EXPECT_EQ(last.detail.category, StatusCategory::MalformedToken);
            EXPECT_EQ(last.nativeStatus, SEC_E_OUT_OF_SEQUENCE);
        }
        if (last.status == Status::ExchangeComplete) {
            EXPECT_EQ(last.nativeStatus, SEC_E_OUT_OF_SEQUENCE);
            EXPECT_NE(last.detail.category, StatusCategory::Replay) << "nothing was replayed";
        }
        if (last.status != Status::ContinueNeeded && last.status != Status::Ok) {
            EXPECT_TRUE(last.replyToken.empty()) << "a refusal sends nothing";
        }
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(last.mechanism, c.mechanism);
}

const DetailAction kKerberos{NATIVE_SOURCE_SSPI, 0, 0, 0, 0, 0, NATIVE_MECHANISM_KERBEROS, u""};

INSTANTIATE_TEST_SUITE_P(
    Steps, InitiatorStepTest,
    ::testing::Values(StepCase{"MutuallyAuthenticated",
                               {"", "AQID"},
                               {{SEC_I_CONTINUE_NEEDED, TokenOf(4)},
                                {SEC_E_OK, {}, true, false, ISC_RET_MUTUAL_AUTH, kKerberos}},
                               {Status::ContinueNeeded, Status::Ok},
                               Mechanism::Kerberos},
                      StepCase{
                          "CompletedWithoutProofOfTheServer",
                          {"", "AQID"},
                          {{SEC_I_CONTINUE_NEEDED, TokenOf(4)}, {SEC_E_OK, {}, true, false, 0u}},
                          {Status::ContinueNeeded, Status::MutualAuthFailed},
                          Mechanism::None},
                      StepCase{"ServerTokenBeforeTheFirstStep",
                               {"AQID"},
                               {},
                               {Status::OutOfSequence},
                               Mechanism::None},
                      StepCase{"AnyStepAfterOk",
                               {"", "AQID", "AQID", ""},
                               {{SEC_I_CONTINUE_NEEDED, TokenOf(4)},
                                {SEC_E_OK, {}, true, false, ISC_RET_MUTUAL_AUTH, kKerberos}},
                               {Status::ContinueNeeded, Status::Ok, Status::ExchangeComplete,
                                Status::ExchangeComplete},
                               Mechanism::None},
                      StepCase{"NoServerTokenOnceBegun",
                               {"", ""},
                               {{SEC_I_CONTINUE_NEEDED, TokenOf(4)}},
                               {Status::ContinueNeeded, Status::NoServerToken},
                               Mechanism::None},
                      StepCase{"TokenTextNotBase64",
                               {"", "AQ!D", "AQ\xC3\xA9", "AQ\xC3"},
                               {{SEC_I_CONTINUE_NEEDED, TokenOf(4)}},
                               {Status::ContinueNeeded, Status::InvalidTokenText,
                                Status::InvalidTokenText, Status::InvalidText},
                               Mechanism::None},
                      StepCase{"RefusedByThePackage",
                               {""},
                               {{SEC_E_NO_CREDENTIALS}},
                               {Status::NoCredentials},
                               Mechanism::None}));

struct InvalidCase {
    const char* name;
    std::string user;
    std::string password;
    std::string target;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.name;
}

class InitiatorInvalidTextTest : public InitiatorTest,
                                 public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InitiatorInvalidTextTest, AnswersInvalidTextAndAsksNothing) {
    const InvalidCase& c = GetParam();
    InitiatorOptions options;
    options.target = c.target;
    Initiator initiator("EXAMPLE", c.user, c.password, options);
    for (int step = 0; step < 2; ++step) {
        const Result result = initiator.Step();
        EXPECT_EQ(result.status, Status::InvalidText);
        EXPECT_EQ(result.detail.category, StatusCategory::MalformedToken);
    }
    EXPECT_THAT(platform.trace, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InitiatorInvalidTextTest,
    ::testing::Values(
        InvalidCase{"User", "bob\xC3", "secret", "HTTP@host"},
        InvalidCase{"Password", "bob", "se\xED\xA0\x80", "HTTP@host"},
        InvalidCase{"Target", "bob", "secret", "HTTP@\xC0\xAFhost"},
        InvalidCase{"NulInUser", std::string("alice\0admin", 11), "secret", "HTTP@host"},
        InvalidCase{"NulInPassword", "bob", std::string("se\0cret", 7), "HTTP@host"},
        InvalidCase{"NulInTarget", "bob", "secret", std::string("HTTP@host\0evil", 14)}));

TEST_F(InitiatorTest, MovesItsExchangeAndReleasesItOnce) {
    platform.initialize = {{SEC_I_CONTINUE_NEEDED, TokenOf(4)},
                           {SEC_E_OK, {}, true, false, ISC_RET_MUTUAL_AUTH}};
    InitiatorOptions options;
    options.target = "HTTP@upstream.example";
    options.channelBindings = {1, 2, 3};
    Initiator initiator("", "bob", "secret", options);
    ASSERT_EQ(initiator.Step().status, Status::ContinueNeeded);
    Initiator moved(std::move(initiator));
    // NOLINTNEXTLINE(bugprone-use-after-move): the contract
    EXPECT_EQ(initiator.Step().status, Status::InvalidHandle);
    initiator = std::move(moved);
    EXPECT_EQ(initiator.Step("AQID").status, Status::Ok);
    EXPECT_TRUE(platform.initializeCalls.back().input.channelBindings.has_value())
        << "the bindings moved with the exchange";
    EXPECT_EQ(platform.freedCredentials.size(), 0u);
    initiator = Initiator(InitiatorOptions{});
    EXPECT_EQ(platform.freedCredentials.size(), 1u) << "assigning over an exchange releases it";
    EXPECT_EQ(platform.deletedContexts.size(), 1u);
}

}  // namespace
}  // namespace negauth::testing
