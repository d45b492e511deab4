// The classes under Wine against the throwaway realm, with the arguments they always pass. Wine
// refuses some of them (WhatWineRefusesOfTheClassesArguments shows each beside the form it
// takes), so these pin the statuses a host sees under Wine and how far each exchange gets;
// docs/windows.md explains them. Every object gives its blocks back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/BasicAuthenticator.h>
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include <negauth/StatusDetail.h>
#include "RealmPeer.h"
#include "SkipWithoutRealm.h"
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#include "platform/Platform.h"

namespace negauth::wine {
namespace {

using namespace platform;

// The process-wide acceptor credential, acquired INBOUND for the test's length: what
// InitializeAuthenticator would hold had Wine granted the credential it asks for.
class PublishedInboundCredential {
public:
    PublishedInboundCredential() {
        TimeStamp expiry{};
        status = AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_INBOUND, nullptr,
                                           nullptr, nullptr, nullptr, &g_credHandle, &expiry);
    }
    ~PublishedInboundCredential() {
        if (!IsHandleEmpty(g_credHandle)) {
            FreeCredentialsHandle(&g_credHandle);
            g_credHandle = {0, 0};
        }
    }
    PublishedInboundCredential(const PublishedInboundCredential&) = delete;
    PublishedInboundCredential& operator=(const PublishedInboundCredential&) = delete;
    SECURITY_STATUS status;
};

// Wine grants no credential for SECPKG_CRED_BOTH, so the acceptor has none and says so.
TEST(WineClasses, InitializeAuthenticatorIsRefusedAndTheAcceptorHasNoCredential) {
    SKIP_WITHOUT_REALM();
    EXPECT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), SEC_E_UNSUPPORTED_FUNCTION);
    EXPECT_TRUE(IsHandleEmpty(g_credHandle));

    RealmPeer client;
    NegotiateAuthenticator acceptor;
    Text reply = u"kept";
    Text user;
    Text domain;
    EXPECT_EQ(acceptor.ProcessAuthInfo(client.Initiate(), reply, user, domain),
              NEGAUTH_E_NO_CREDENTIAL);
    EXPECT_EQ(reply, u"kept");
    acceptor.Dispose();
    EXPECT_EQ(g_allocationCounter, 0);
}

// With an inbound credential the acceptor's leg is Wine's real Kerberos: the reply is written
// and proves the service to the native initiator. The identity step then stops at Wine's stub
// of QuerySecurityContextToken, whose status the host gets with user and domain untouched.
TEST(WineClasses, TheAcceptorsReplyReachesTheClientAndTheIdentityStepMeetsWinesStub) {
    SKIP_WITHOUT_REALM();
    PublishedInboundCredential credential;
    ASSERT_EQ(credential.status, SEC_E_OK);
    {
        RealmPeer client;
        NegotiateAuthenticator acceptor;
        Text reply;
        Text user = u"kept";
        Text domain = u"kept";
        EXPECT_EQ(acceptor.ProcessAuthInfo(client.Initiate(), reply, user, domain),
                  SEC_E_UNSUPPORTED_FUNCTION);
        ASSERT_TRUE(reply.has_value()) << "the reply is written before the identity step";
        const Bytes replyToken = DecodeBase64(*reply);
        EXPECT_EQ(DerLength(replyToken), replyToken.size()) << "the reply's length is its own";
        const PeerAnswer verdict = client.Reply(replyToken);
        EXPECT_EQ(verdict.verb, "complete") << verdict.rest;
        EXPECT_EQ(user, u"kept");
        EXPECT_EQ(domain, u"kept");
        EXPECT_EQ(acceptor.hToken, nullptr);
        EXPECT_EQ(acceptor.NegotiatedPackage(), u"Kerberos");

        const StatusDetail detail = acceptor.LastStatusDetail();
        EXPECT_EQ(detail.source, NativeSource::Sspi);
        EXPECT_EQ(detail.sspiStatus, SEC_E_UNSUPPORTED_FUNCTION);
        EXPECT_EQ(detail.mechanism, Mechanism::Kerberos);
        EXPECT_EQ(detail.category, StatusCategory::Unsupported);
        acceptor.Dispose();
        EXPECT_EQ(g_allocationCounter, 0);
    }
}

// A first leg that fails leaves the context block as it was allocated, all zero. The next leg
// passes no context for it (Wine, as Windows, refuses an all-zero handle), so the object takes a
// new client's token as if it were fresh, and after UnInit too.
TEST(WineClasses, AfterAFailedFirstLegTheAcceptorStartsAfresh) {
    SKIP_WITHOUT_REALM();
    PublishedInboundCredential credential;
    ASSERT_EQ(credential.status, SEC_E_OK);
    NegotiateAuthenticator acceptor;
    Text reply = u"kept";
    Text user;
    Text domain;
    const std::vector<std::uint8_t> unreadable{0x60, 0x03, 0x06, 0x01, 0x00};
    EXPECT_EQ(acceptor.ProcessAuthInfo(unreadable, reply, user, domain), SEC_E_INTERNAL_ERROR);
    EXPECT_EQ(reply, u"kept");
    for (const bool afterUnInit : {false, true}) {
        SCOPED_TRACE(afterUnInit ? "after UnInit" : "after the failed leg");
        if (afterUnInit) {
            acceptor.UnInit();
            EXPECT_EQ(g_allocationCounter, 0);
        }
        RealmPeer client;
        reply = u"kept";
        EXPECT_EQ(acceptor.ProcessAuthInfo(client.Initiate(), reply, user, domain),
                  SEC_E_UNSUPPORTED_FUNCTION);
        ASSERT_TRUE(reply.has_value() && *reply != u"kept");
        EXPECT_EQ(client.Reply(DecodeBase64(*reply)).verb, "complete");
    }
    acceptor.Dispose();
    EXPECT_EQ(g_allocationCounter, 0);
}

// The initiator's first leg asks Negotiate to allocate the token and passes an empty input
// token. Wine's Kerberos refuses the first, Negotiate falls back to NTLM, and NTLM's first leg
// refuses the second: every identity ends there, with or without a target. A repeated first leg
// passes no context for the block the failed one left empty, and meets the same refusal.
TEST(WineClasses, TheInitiatorsFirstLegIsRefusedForEveryIdentity) {
    SKIP_WITHOUT_REALM();
    struct Case {
        const char* name;
        bool threadsIdentity;  // from alice's tickets; else the explicit identity below
        Text domain;
        Text user;
        Text password;
        Text target;
    };
    const Case cases[] = {
        {"Kerberos with a password", false, u"TEST.LOCAL", u"alice", u"alice-Passw0rd",
         u"HTTP@localhost"},
        {"NTLM with a password", false, u"TEST", u"alice", u"alice-Passw0rd", std::nullopt},
        {"the thread's tickets, a target", true, {}, {}, {}, u"HTTP@localhost"},
        {"the thread's tickets, no target", true, {}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetTickets();
        if (c.threadsIdentity) {
            UseAlicesTickets();
        }
        {
            ChainedNegotiateAuthenticatorWrapper initiator =
                c.threadsIdentity
                    ? ChainedNegotiateAuthenticatorWrapper(0, c.target)
                    : ChainedNegotiateAuthenticatorWrapper(c.domain, c.user, c.password, c.target);
            for (int attempt = 1; attempt <= 2; ++attempt) {
                SCOPED_TRACE(attempt);
                Text toServer = u"kept";
                EXPECT_EQ(initiator.ProcessToken(std::nullopt, toServer), SEC_E_INVALID_HANDLE);
                EXPECT_EQ(toServer, u"kept");
                const StatusDetail detail = initiator.LastStatusDetail();
                EXPECT_EQ(detail.source, NativeSource::Sspi);
                EXPECT_EQ(detail.sspiStatus, SEC_E_INVALID_HANDLE);
                EXPECT_EQ(detail.mechanism, Mechanism::None);
                EXPECT_EQ(initiator.NegotiatedPackage(), std::nullopt);
            }
            initiator.Dispose();
            EXPECT_EQ(g_allocationCounter, 0);
        }
    }
}

// Wine's LogonUserW is a stub that accepts every password with a stand-in token, so the Basic
// check accepts alice's wrong password as readily as the right one.
TEST(WineClasses, TheBasicCheckMeetsWinesLogonStub) {
    for (const char16_t* password : {u"alice-Passw0rd", u"wrong"}) {
        BasicAuthenticator basic;
        std::int32_t lastError = 0;
        EXPECT_EQ(basic.ProcessAuthInfo(u"TEST", u"alice", password, lastError), 1);
        EXPECT_EQ(lastError, NEGAUTH_BASIC_NO_ERROR);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(basic.hToken), 0xDEADBEEFu);
        const StatusDetail detail = basic.LastStatusDetail();
        EXPECT_EQ(detail.source, NativeSource::Win32);
        EXPECT_EQ(detail.win32Error, 0);
        basic.Dispose();
        EXPECT_EQ(basic.hToken, nullptr);
    }
}

}  // namespace
}  // namespace negauth::wine
