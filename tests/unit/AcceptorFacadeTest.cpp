// negauth::Acceptor and AcceptorConfig against the double: the records they hand the seam (the
// package list and keytab in pAuthData, the channel bindings beside the token), whose credential
// an exchange uses, and how the configuration judges a completed exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "auth/classes/AcceptorCredential.h"
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

std::string Base64Text(const Bytes& bytes) {
    const std::u16string text = EncodeBase64(bytes);
    return std::string(text.begin(), text.end());
}

class AcceptorFacadeTest : public DoubleTest {
protected:
    std::shared_ptr<const AcceptorConfig> Config(AcceptorOptions options = {}) {
        AcceptorConfig::Created created = AcceptorConfig::Create(options);
        EXPECT_EQ(created.result.status, Status::Ok) << Describe(created.result);
        return created.config;
    }
};

TEST_F(AcceptorFacadeTest, CreationHandsTheSeamThePackageListAndTheKeytab) {
    struct Case {
        AllowedMechanisms mechanisms;
        std::string keytab;
        std::u16string packageList;
    };
    const Case cases[] = {
        {AllowedMechanisms::Negotiate, "", u"Kerberos,NTLM"},
        {AllowedMechanisms::KerberosOnly, "/etc/h\xC3\xA4st.keytab", u"Kerberos"},
        {AllowedMechanisms::NtlmOnly, "", u"NTLM"},
    };
    for (const Case& c : cases) {
        platform.acquireCalls.clear();
        AcceptorOptions options;
        options.mechanisms = c.mechanisms;
        options.keytab = c.keytab;
        options.servicePrincipal = c.keytab.empty() ? "" : "HTTP/www.example.com@EXAMPLE.COM";
        const auto config = Config(options);
        ASSERT_EQ(platform.acquireCalls.size(), 1u);
        const AcquireCall& call = platform.acquireCalls[0];
        EXPECT_EQ(call.package, u"Negotiate");
        EXPECT_EQ(call.credentialUse, SECPKG_CRED_INBOUND);
        EXPECT_EQ(call.principalGiven, !c.keytab.empty());
        EXPECT_TRUE(call.libraryRecord);
        EXPECT_EQ(call.libraryRecordLength, sizeof(NEGAUTH_AUTH_DATA));
        EXPECT_EQ(call.authDataVersion, SEC_WINNT_AUTH_IDENTITY_VERSION);
        EXPECT_EQ(call.packageList, c.packageList);
        EXPECT_EQ(call.flags, SEC_WINNT_AUTH_IDENTITY_UNICODE);
        EXPECT_TRUE(call.user.empty()) << "no account: the service's own keys";
        if (c.keytab.empty()) {
            EXPECT_EQ(call.keytab, std::nullopt);
        } else {
            EXPECT_EQ(call.keytab, u"/etc/h\u00E4st.keytab");
        }
        EXPECT_TRUE(IsHandleEmpty(g_credHandle)) << "the process-wide credential is not touched";
    }
}

TEST_F(AcceptorFacadeTest, ConstrainedDelegationIsAFlagOfTheRecordForANamedKerberosService) {
    AcceptorOptions options;
    options.servicePrincipal = "HTTP/front.example.com@EXAMPLE.COM";
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    const auto plain = Config(options);
    options.constrainedDelegation = true;
    const auto delegating = Config(options);
    ASSERT_EQ(platform.acquireCalls.size(), 2u);
    EXPECT_EQ(platform.acquireCalls[0].acceptorFlags & NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION, 0u);
    EXPECT_NE(platform.acquireCalls[1].acceptorFlags & NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION, 0u);
    EXPECT_EQ(platform.acquireCalls[1].packageList, u"Kerberos");

    // NTLM cannot delegate, and a credential for both uses needs the name it signs in as.
    platform.acquireCalls.clear();
    AcceptorOptions withNtlm = options;
    withNtlm.mechanisms = AllowedMechanisms::Negotiate;
    AcceptorOptions unnamed = options;
    unnamed.servicePrincipal.clear();
    for (const AcceptorOptions& refused : {withNtlm, unnamed}) {
        const AcceptorConfig::Created created = AcceptorConfig::Create(refused);
        EXPECT_EQ(created.config, nullptr);
        EXPECT_EQ(created.result.status, Status::InvalidParameter);
        EXPECT_THAT(created.result.detail.message, ::testing::HasSubstr("constrained delegation"));
    }
    EXPECT_TRUE(platform.acquireCalls.empty()) << "refused before the platform is asked";
}

TEST_F(AcceptorFacadeTest, TheCredentialLivesAsLongAsItsLastHolder) {
    auto config = Config();
    Acceptor exchange(config);
    config.reset();
    EXPECT_TRUE(platform.freedCredentials.empty());
    exchange.Step(Base64Text(TokenOf(10)));
    ASSERT_EQ(platform.acceptCalls.size(), 1u);
    EXPECT_TRUE(platform.IsLiveCredential(platform.acceptCalls[0].credential))
        << "the exchange used the configuration's credential";
    EXPECT_FALSE(IsHandleEmpty(platform.acceptCalls[0].credential));
    exchange = Acceptor(nullptr);
    EXPECT_EQ(platform.freedCredentials.size(), 1u);
}

TEST_F(AcceptorFacadeTest, FailedCreationSaysWhyAndHoldsNothing) {
    platform.acquire.push_back({SEC_E_NO_KERB_KEY});
    const AcceptorConfig::Created created = AcceptorConfig::Create({});
    EXPECT_EQ(created.config, nullptr);
    EXPECT_EQ(created.result.status, Status::NoKerberosKey);
    EXPECT_EQ(created.result.nativeStatus, SEC_E_NO_KERB_KEY);
    EXPECT_EQ(created.result.detail.category, StatusCategory::NoCredentials);

    platform.acquireCalls.clear();
    AcceptorOptions invalid;
    invalid.keytab = "/tmp/\xFF";
    EXPECT_EQ(AcceptorConfig::Create(invalid).result.status, Status::InvalidText);
    invalid.keytab = std::string("/tmp/a\0b", 8);
    EXPECT_EQ(AcceptorConfig::Create(invalid).result.status, Status::InvalidText);
    EXPECT_TRUE(platform.acquireCalls.empty());
}

TEST_F(AcceptorFacadeTest, ChannelBindingsGoBesideTheTokenUnlessThePolicyIsOff) {
    const std::string data = "tls-server-end-point:\x01\x02";
    const Bytes bindings(data.begin(), data.end());
    for (const ChannelBindingPolicy policy :
         {ChannelBindingPolicy::Off, ChannelBindingPolicy::WhenSupported,
          ChannelBindingPolicy::Required}) {
        platform.acceptCalls.clear();
        AcceptorOptions options;
        options.channelBindings = policy;
        Acceptor exchange(Config(options), bindings);
        exchange.Step(Base64Text(TokenOf(5)));
        ASSERT_EQ(platform.acceptCalls.size(), 1u);
        const DescriptorSeen& input = platform.acceptCalls[0].input;
        EXPECT_EQ(input.type, SECBUFFER_TOKEN) << "the token stays the first buffer";
        EXPECT_EQ(input.bytes, TokenOf(5));
        if (policy == ChannelBindingPolicy::Off) {
            EXPECT_EQ(input.count, 1u);
            EXPECT_EQ(input.channelBindings, std::nullopt);
            continue;
        }
        EXPECT_EQ(input.count, 2u);
        ASSERT_TRUE(input.channelBindings.has_value());
        const Bytes& block = *input.channelBindings;
        ASSERT_EQ(block.size(), sizeof(SEC_CHANNEL_BINDINGS) + bindings.size());
        SEC_CHANNEL_BINDINGS record{};
        std::memcpy(&record, block.data(), sizeof record);
        EXPECT_EQ(record.cbApplicationDataLength, bindings.size());
        EXPECT_EQ(record.dwApplicationDataOffset, sizeof record);
        EXPECT_EQ(record.cbInitiatorLength + record.cbAcceptorLength, 0u);
        EXPECT_TRUE(std::equal(bindings.begin(), bindings.end(), block.begin() + sizeof record));
    }
}

// Memory that runs out anywhere in a completing step (the class's identity step, the result's
// texts, the configuration's judgement) gives a result that is not Ok, and then the client's
// token and context are gone: AccessToken() never hands out the token of a failed step.
TEST_F(AcceptorFacadeTest, AStepThatRunsOutOfMemoryKeepsNoToken) {
    const auto config = Config();
    int failures = 0;
    for (std::int64_t n = 1; n < 500; ++n) {
        Acceptor exchange(config, {});
        platform.accept.clear();
        platform.queryAttributes.clear();
        platform.accept.push_back({SEC_E_OK, {0xA1, 0xA2}});
        platform.queryAttributes.push_back({.package = u"Kerberos"});
        const std::string text = Base64Text(TokenOf(8));
        AllocationFaults::FailNth(n);
        const Result result = exchange.Step(text);
        const bool triggered = AllocationFaults::Triggered();
        AllocationFaults::Disarm();
        if (!triggered) {
            EXPECT_EQ(result.status, Status::Ok) << Describe(result);
            break;
        }
        ++failures;
        SCOPED_TRACE(n);
        if (result.status == Status::Ok) {
            EXPECT_TRUE(platform.IsLive(exchange.AccessToken()));
        } else {
            EXPECT_EQ(exchange.AccessToken(), nullptr) << Describe(result);
        }
    }
    EXPECT_GT(failures, 0);
}

TEST_F(AcceptorFacadeTest, TheConfigurationJudgesACompletedExchange) {
    struct Case {
        AllowedMechanisms mechanisms;
        ChannelBindingPolicy policy;
        std::u16string package;
        ULONG boundFlags;
        Status expected;
        // The class's status for the library's refusal: never the success the services gave.
        std::int32_t native;
    };
    const Case cases[] = {
        {AllowedMechanisms::Negotiate, ChannelBindingPolicy::Off, u"NTLM", 0, Status::Ok, SEC_E_OK},
        {AllowedMechanisms::KerberosOnly, ChannelBindingPolicy::Off, u"NTLM", 0,
         Status::MechanismNotAllowed, SEC_E_LOGON_DENIED},
        {AllowedMechanisms::NtlmOnly, ChannelBindingPolicy::Off, u"Kerberos", 0,
         Status::MechanismNotAllowed, SEC_E_LOGON_DENIED},
        {AllowedMechanisms::KerberosOnly, ChannelBindingPolicy::Off, u"Kerberos", 0, Status::Ok,
         SEC_E_OK},
        {AllowedMechanisms::Negotiate, ChannelBindingPolicy::Required, u"Kerberos",
         SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED, Status::Ok, SEC_E_OK},
        {AllowedMechanisms::Negotiate, ChannelBindingPolicy::Required, u"Kerberos",
         SEC_CHANNEL_BINDINGS_RESULT_ABSENT, Status::ChannelBindingsMissing, SEC_E_BAD_BINDINGS},
        {AllowedMechanisms::Negotiate, ChannelBindingPolicy::WhenSupported, u"Kerberos",
         SEC_CHANNEL_BINDINGS_RESULT_ABSENT, Status::Ok, SEC_E_OK},
    };
    for (const Case& c : cases) {
        AcceptorOptions options;
        options.mechanisms = c.mechanisms;
        options.channelBindings = c.policy;
        Acceptor exchange(Config(options), {1, 2, 3});
        platform.accept.push_back({SEC_E_OK, {0xA1, 0xA2}});
        platform.queryAttributes.push_back({.package = c.package});
        platform.queryAttributes.push_back({.channelBindingsFlags = c.boundFlags});
        const std::size_t deletedBefore = platform.deletedContexts.size();
        const Result result = exchange.Step(Base64Text(TokenOf(8)));
        EXPECT_EQ(result.status, c.expected) << Describe(result);
        EXPECT_EQ(result.nativeStatus, c.native) << Describe(result);
        EXPECT_EQ(exchange.AccessToken() != nullptr, c.expected == Status::Ok);
        if (c.expected == Status::Ok) {
            EXPECT_TRUE(platform.IsLive(exchange.AccessToken()));
            EXPECT_EQ(result.replyToken, Base64Text({0xA1, 0xA2}));
            EXPECT_EQ(result.user, "alice");
            EXPECT_EQ(result.domain, "TEST");
        } else {
            EXPECT_TRUE(result.replyToken.empty() && result.user.empty() && result.domain.empty());
            EXPECT_EQ(platform.deletedContexts.size(), deletedBefore + 1)
                << "the refused client's context goes at once";
            EXPECT_FALSE(result.detail.message.empty());
            EXPECT_THAT(Describe(result), ::testing::Not(::testing::HasSubstr("0x00000000")));
        }
        platform.queryAttributes.clear();
    }
}

// A host that keeps one Acceptor per connection sees a token after Ok as a status of its own,
// not as a replay, and keeps the client it has until it resets the object.
TEST_F(AcceptorFacadeTest, AStepAfterOkIsExchangeCompleteUntilReset) {
    Acceptor exchange(Config());
    platform.accept.push_back({SEC_E_OK, {}});
    ASSERT_EQ(exchange.Step(Base64Text(TokenOf(4))).status, Status::Ok);
    void* const token = exchange.AccessToken();
    const std::size_t legs = platform.acceptCalls.size();

    for (const char* text : {"AQID", "*not base64*", ""}) {
        const Result again = exchange.Step(text);
        EXPECT_EQ(again.status, Status::ExchangeComplete) << Describe(again);
        EXPECT_EQ(again.nativeStatus, SEC_E_OUT_OF_SEQUENCE);
        EXPECT_NE(again.detail.category, StatusCategory::Replay) << "nothing was replayed";
        EXPECT_TRUE(again.user.empty() && again.replyToken.empty());
        EXPECT_EQ(exchange.AccessToken(), token) << "the completed client stays";
        EXPECT_TRUE(platform.IsLive(token));
    }
    EXPECT_EQ(platform.acceptCalls.size(), legs) << "the class was not asked";

    exchange.Reset();
    EXPECT_EQ(exchange.AccessToken(), nullptr);
    platform.accept.push_back({SEC_I_CONTINUE_NEEDED, {0x01}});
    EXPECT_EQ(exchange.Step(Base64Text(TokenOf(4))).status, Status::ContinueNeeded)
        << "after Reset a new exchange begins";
}

TEST_F(AcceptorFacadeTest, StepsAnswerInUtf8AndRefuseWhatIsNotText) {
    platform.accounts.push_back({MakeSid(2002), u"clef-\U0001D11E", u"T\u00C9ST"});
    platform.accounts.push_back({MakeSid(2003), u"lone-\xD834", u"TEST"});
    const auto config = Config();
    {
        Acceptor exchange(config);
        platform.accept.push_back({SEC_I_CONTINUE_NEEDED, {0x01}});
        const Result first = exchange.Step(Base64Text(TokenOf(4)));
        EXPECT_EQ(first.status, Status::ContinueNeeded);
        EXPECT_EQ(first.nativeStatus, SEC_I_CONTINUE_NEEDED);
        EXPECT_EQ(first.replyToken, "AQ==");
        platform.accept.push_back({SEC_E_OK, {}});
        platform.queryToken.push_back({.account = platform.accounts[1]});
        const Result last = exchange.Step(Base64Text(TokenOf(4)));
        EXPECT_EQ(last.status, Status::Ok) << Describe(last);
        EXPECT_EQ(last.replyToken, "");
        EXPECT_EQ(last.user, "clef-\xF0\x9D\x84\x9E");
        EXPECT_EQ(last.domain, "T\xC3\x89ST");
    }
    {
        Acceptor exchange(config);
        platform.accept.push_back({SEC_E_OK, {}});
        platform.queryToken.push_back({.account = platform.accounts[2]});
        const Result result = exchange.Step(Base64Text(TokenOf(4)));
        EXPECT_EQ(result.status, Status::InvalidText);
        EXPECT_THAT(result.detail.message, ::testing::HasSubstr("lone surrogate"));
        EXPECT_TRUE(result.user.empty());
    }
    const std::size_t legs = platform.acceptCalls.size();
    Acceptor exchange(config);
    const Result notUtf8 = exchange.Step("YW\xC0\xAFJj");
    EXPECT_EQ(notUtf8.status, Status::InvalidText);
    EXPECT_EQ(notUtf8.nativeStatus, 0) << "no class was asked";
    EXPECT_THAT(Describe(notUtf8), ::testing::HasSubstr("malformed token: no native status"))
        << "a refusal is never described with a success code";
    for (const Result& notBase64 :
         {Acceptor(config).Step("*not base64*"), exchange.Step("*not base64*")}) {
        EXPECT_EQ(notBase64.status, Status::InvalidTokenText);
        EXPECT_EQ(notBase64.detail.category, StatusCategory::MalformedToken)
            << "the class was never asked: its detail has nothing to say";
    }
    EXPECT_EQ(platform.acceptCalls.size(), legs) << "neither reached the security services";
    AcceptorOptions required;
    required.channelBindings = ChannelBindingPolicy::Required;
    EXPECT_EQ(Acceptor(Config(required)).Step("YWJj").status, Status::InvalidParameter)
        << "required bindings the host did not give";
}

}  // namespace
}  // namespace negauth::testing
