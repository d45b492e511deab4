// negauth::Acceptor against a real Active Directory domain (Samba's domain controller): the
// user and group SIDs of alice's PAC, nested groups included; bob in none of them; the SIDs the
// access token answers; the same SIDs over NTLM, which the domain controller's winbindd checked;
// and none at all when MIT does not report the PAC as authenticated
// (gss_get_name_attribute wrapped at link time, so that the test can say so).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gssapi/gssapi.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/SambaDomain.h"
#include "harness/Tokens.h"
#include "platform/Platform.h"
#include "tests/integration/support/DomainEnvironment.h"

namespace {
// Set by a test: the PAC's attribute is reported as the client's word alone, as MIT reports a
// PAC whose signatures it could not verify.
bool g_pacUnverified = false;
}  // namespace

extern "C" OM_uint32 __real_gss_get_name_attribute(OM_uint32*, gss_name_t, gss_buffer_t, int*, int*,
                                                   gss_buffer_t, gss_buffer_t, int*);
extern "C" OM_uint32 __wrap_gss_get_name_attribute(OM_uint32* minor, gss_name_t name,
                                                   gss_buffer_t attribute, int* authenticated,
                                                   int* complete, gss_buffer_t value,
                                                   gss_buffer_t display, int* more) {
    const OM_uint32 major = __real_gss_get_name_attribute(minor, name, attribute, authenticated,
                                                          complete, value, display, more);
    if (g_pacUnverified && authenticated != nullptr) {
        *authenticated = 0;
    }
    return major;
}

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::GssClient;
using harness::SambaDomain;
using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

const bool kDomain = DomainEnvironment::Register();

std::string Base64Text(const Bytes& bytes) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(bytes), text);
    return text;
}

class DomainIdentityTest : public ::testing::Test {
protected:
    SambaDomain& domain = DomainEnvironment::Domain();

    // With the service named, the credential is Kerberos's alone: gss-ntlmssp has no
    // acceptor credential for a Kerberos principal.
    std::shared_ptr<const AcceptorConfig> Config(bool named = true) {
        AcceptorOptions options;
        options.keytab = domain.Path("domain/http.keytab");
        if (named) {
            options.servicePrincipal =
                std::string(SambaDomain::kFrontService) + "@" + SambaDomain::kRealm;
        }
        AcceptorConfig::Created created = AcceptorConfig::Create(options);
        EXPECT_NE(created.config, nullptr) << Describe(created.result);
        return created.config;
    }

    // One Kerberos exchange of `client` with a fresh acceptor; the result of its last step.
    Result Exchange(GssClient& client, Acceptor& acceptor) {
        Result result = acceptor.Step(Base64Text(client.Step()));
        EXPECT_EQ(result.status, Status::Ok) << Describe(result) << "\n" << domain.Log();
        return result;
    }
};

std::vector<std::string> SidsOf(const Result& result) {
    std::vector<std::string> sids;
    for (const GroupSid& group : result.groups) {
        sids.push_back(group.sid);
    }
    return sids;
}

TEST_F(DomainIdentityTest, AlicesPacGivesHerSidAndHerGroupsNestedOnesIncluded) {
    std::printf("domain ready in %lld ms\n", DomainEnvironment::StartMilliseconds());
    const auto config = Config();
    Acceptor acceptor(config);
    GssClient alice = GssClient::KerberosFromCache("localhost");
    const Result result = Exchange(alice, acceptor);
    EXPECT_EQ(result.user, "alice");
    EXPECT_EQ(result.domain, SambaDomain::kRealm);
    EXPECT_EQ(result.userSid, domain.SidOf("alice"));
    EXPECT_EQ(result.principal, "alice@AD.TEST");
    EXPECT_EQ(result.localName, "alice") << "auth_to_local's default rule for the default realm";
    // Samba's tickets last ten hours; MIT's acceptor counts its clock skew (5 minutes) on top.
    ASSERT_TRUE(result.expiry.has_value());
    const auto left = *result.expiry - std::chrono::system_clock::now();
    EXPECT_GT(left, std::chrono::hours(9));
    EXPECT_LE(left, std::chrono::hours(10) + std::chrono::minutes(5));
    const std::vector<std::string> sids = SidsOf(result);
    EXPECT_THAT(sids, Contains(domain.SidOf("engineers")));
    EXPECT_THAT(sids, Contains(domain.SidOf("staff"))) << "a group of her group";
    EXPECT_THAT(sids, Contains(domain.SidOf("Domain-Users")));
    // The authentication authority asserted a normal logon (S-1-18-1).
    EXPECT_THAT(sids, Contains("S-1-18-1"));
    for (const GroupSid& group : result.groups) {
        EXPECT_NE(group.attributes & 0x4, 0u) << group.sid << " is enabled";
    }

    // The access token answers the same SIDs, as a host that reads it on Windows would.
    using namespace platform;
    HANDLE token = acceptor.AccessToken();
    ASSERT_NE(token, nullptr);
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
    std::vector<std::uint64_t> storage((needed + 7) / 8);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, storage.data(),
                                    static_cast<DWORD>(storage.size() * 8), &needed));
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(storage.data());
    EXPECT_EQ(groups->GroupCount, result.groups.size());
}

TEST_F(DomainIdentityTest, BobIsInNoneOfAlicesGroups) {
    GssClient bob = GssClient::WithPassword(
        ClientMechanism::Kerberos, std::string(SambaDomain::kBob) + "@" + SambaDomain::kRealm,
        SambaDomain::kBobPassword);
    const auto config = Config();
    Acceptor acceptor(config);
    const Result result = Exchange(bob, acceptor);
    EXPECT_EQ(result.user, "bob");
    EXPECT_EQ(result.userSid, domain.SidOf("bob"));
    const std::vector<std::string> sids = SidsOf(result);
    EXPECT_THAT(sids, Not(Contains(domain.SidOf("engineers"))));
    EXPECT_THAT(sids, Not(Contains(domain.SidOf("staff"))));
    EXPECT_THAT(sids, Contains(domain.SidOf("Domain-Users")));
}

TEST_F(DomainIdentityTest, NtlmCheckedByTheDomainControllerGivesHerSidsToo) {
    const auto config = Config(false);
    Acceptor acceptor(config);
    GssClient alice = GssClient::WithPassword(
        ClientMechanism::Ntlm,
        std::string(SambaDomain::kNetbiosDomain) + "\\" + SambaDomain::kAlice,
        SambaDomain::kAlicePassword);
    Result result = acceptor.Step(Base64Text(alice.Step()));
    ASSERT_EQ(result.status, Status::ContinueNeeded) << Describe(result);
    const std::u16string reply(result.replyToken.begin(), result.replyToken.end());
    result = acceptor.Step(Base64Text(alice.Step(DecodeBase64(reply))));
    ASSERT_EQ(result.status, Status::Ok) << Describe(result) << "\n" << domain.Log();
    EXPECT_EQ(result.mechanism, Mechanism::Ntlm);
    EXPECT_EQ(result.user, "alice");
    EXPECT_EQ(result.userSid, domain.SidOf("alice")) << "the same SID as over Kerberos";
    const std::vector<std::string> sids = SidsOf(result);
    EXPECT_THAT(sids, Contains(domain.SidOf("engineers")));
    EXPECT_THAT(sids, Contains(domain.SidOf("staff")));
    EXPECT_EQ(result.principal, "alice@ADTEST") << "NTLM names the NetBIOS domain";
}

TEST_F(DomainIdentityTest, AnUnverifiedPacGivesNoSidsAndTheSameName) {
    g_pacUnverified = true;
    const auto config = Config();
    Acceptor acceptor(config);
    GssClient alice = GssClient::KerberosFromCache("localhost");
    const Result result = Exchange(alice, acceptor);
    g_pacUnverified = false;
    EXPECT_EQ(result.user, "alice");
    EXPECT_EQ(result.domain, SambaDomain::kRealm);
    EXPECT_TRUE(result.userSid.empty());
    EXPECT_TRUE(result.groups.empty());
    using namespace platform;
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(acceptor.AccessToken(), TokenGroups, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "no groups, rather than an empty list";
}

}  // namespace
}  // namespace negauth::integration
