// A Kerberos-only initiator restricts what SPNEGO offers with its credential. When that
// restriction cannot be set, SPNEGO would offer every mechanism the credential holds, NTLM among
// them, and a server could pick NTLM: the step must fail instead. gss_set_neg_mechs is wrapped at
// link time so that it can be made to fail.
#include <gtest/gtest.h>

#include <gssapi/gssapi_ext.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <negauth/Initiator.h>
#include <negauth/SecurityStatus.h>
#include "harness/Tokens.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace {

std::atomic<bool> g_failRestriction{false};

}  // namespace

extern "C" OM_uint32 __real_gss_set_neg_mechs(OM_uint32* minor, gss_cred_id_t credential,
                                              const gss_OID_set mechanisms);

extern "C" OM_uint32 __wrap_gss_set_neg_mechs(OM_uint32* minor, gss_cred_id_t credential,
                                              const gss_OID_set mechanisms) {
    if (g_failRestriction) {
        *minor = ENOMEM;
        return GSS_S_FAILURE;
    }
    return __real_gss_set_neg_mechs(minor, credential, mechanisms);
}

namespace negauth::integration {
namespace {

using harness::FromBase64;
using harness::TestRealm;
using harness::Utf16;

const bool kRealm = RealmEnvironment::Register();

// gss-ntlmssp's mechanism, 1.3.6.1.4.1.311.2.2.10, as DER writes it in SPNEGO's list.
const std::vector<std::uint8_t> kNtlmOid = {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04,
                                            0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};

TEST(NegotiableMechanisms, KerberosOnlyInitiatorFailsWhenSpnegoCannotBeRestricted) {
    InitiatorOptions options;
    options.target = std::string("HTTP@") + TestRealm::kServiceHost;
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    Initiator client(TestRealm::kRealm, TestRealm::kAlice.name, TestRealm::kAlice.password,
                     options);
    g_failRestriction = true;
    const Result first = client.Step();
    g_failRestriction = false;

    if (first.ContinueNeeded()) {
        const auto token = FromBase64(Utf16(first.replyToken));
        EXPECT_EQ(std::search(token.begin(), token.end(), kNtlmOid.begin(), kNtlmOid.end()),
                  token.end())
            << "a Kerberos-only initiator offered NTLM";
    }
    EXPECT_FALSE(first.Succeeded() || first.ContinueNeeded()) << ToString(first.status);
}

}  // namespace
}  // namespace negauth::integration
