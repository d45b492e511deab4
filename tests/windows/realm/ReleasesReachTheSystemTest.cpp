// Every credential, context, context buffer and access token that the classes and the backend
// get from the system under Wine goes back to it: a release forwarder of the backend
// (DeleteSecurityContext, FreeCredentialsHandle, FreeContextBuffer, CloseHandle) that forwards
// nothing, or a class that never calls it, leaves one outstanding in the ledger, which counts
// the calls where they leave this executable for the system.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <negauth/BasicAuthenticator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "RealmPeer.h"
#include "SkipWithoutRealm.h"
#include "SystemLedger.h"
#include "auth/classes/AcceptorCredential.h"
#include "platform/Platform.h"

namespace negauth::wine {
namespace {

using namespace platform;

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "\n  " + line;
    }
    return text;
}

TEST(WineReleases, EveryResourceTheSystemHandsOutGoesBackToIt) {
    SKIP_WITHOUT_REALM();
    SystemLedger ledger;
    ASSERT_TRUE(ledger.Unpatched().empty()) << Lines(ledger.Unpatched());
    {
        // An acceptor's Kerberos leg: the credential, the context it creates, the package's
        // name through a context buffer (the failure detail's mechanism and NegotiatedPackage).
        TimeStamp expiry{};
        ASSERT_EQ(AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_INBOUND, nullptr,
                                            nullptr, nullptr, nullptr, &g_credHandle, &expiry),
                  SEC_E_OK);
        RealmPeer client;
        NegotiateAuthenticator acceptor;
        Text reply;
        Text user;
        Text domain;
        EXPECT_EQ(acceptor.ProcessAuthInfo(client.Initiate(), reply, user, domain),
                  SEC_E_UNSUPPORTED_FUNCTION);
        EXPECT_EQ(acceptor.NegotiatedPackage(), u"Kerberos");
        acceptor.Dispose();
        FreeCredentialsHandle(&g_credHandle);
        g_credHandle = {0, 0};

        // A Basic check: Wine's LogonUserW hands out a stand-in token that the class closes.
        BasicAuthenticator basic;
        std::int32_t lastError = 0;
        EXPECT_EQ(basic.ProcessAuthInfo(u"TEST", u"alice", u"alice-Passw0rd", lastError), 1);
        basic.Dispose();
    }
    // Each kind was handed out, so that a release path not taken cannot pass for a kept one.
    for (const Resource kind : {Resource::Credential, Resource::Context, Resource::ContextBuffer,
                                Resource::AccessToken}) {
        EXPECT_GT(ledger.HandedOut(kind), 0) << NameOf(kind);
        EXPECT_EQ(ledger.Released(kind), ledger.HandedOut(kind)) << NameOf(kind);
    }
    EXPECT_TRUE(ledger.Outstanding().empty()) << "never released:" << Lines(ledger.Outstanding());
}

}  // namespace
}  // namespace negauth::wine
