// The Windows backend's security forwarders in real exchanges: Wine's Negotiate package over
// MIT Kerberos against the throwaway realm, with a raw GSS-API peer on the other side. Each
// call gets the arguments Wine supports; a forwarder that hands the system a wrong record,
// buffer type, length or descriptor makes these exchanges fail.
#include "platform/Platform.h"

#include <windows.h>
#undef InterlockedIncrement
#undef InterlockedDecrement

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RealmPeer.h"
#include "SkipWithoutRealm.h"

namespace negauth::wine {
namespace {

using namespace platform;

constexpr ULONG kBufferSize = 3000;

std::string Hex(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

bool IsEmpty(const SecHandle& handle) {
    return handle.dwLower == 0 && handle.dwUpper == 0;
}

// A credential or context handle, released at the end of its scope.
struct Credential {
    CredHandle handle{};
    ~Credential() {
        if (!IsEmpty(handle)) {
            FreeCredentialsHandle(&handle);
        }
    }
};
struct Context {
    CtxtHandle handle{};
    ~Context() {
        if (!IsEmpty(handle)) {
            DeleteSecurityContext(&handle);
        }
    }
};

SECURITY_STATUS Acquire(ULONG use, Credential& credential,
                        SEC_WINNT_AUTH_IDENTITY_W* identity = nullptr) {
    TimeStamp expiry{};
    return AcquireCredentialsHandleW(nullptr, u"Negotiate", use, nullptr, identity, nullptr,
                                     nullptr, &credential.handle, &expiry);
}

// The name the Negotiate package says it chose for `context`; empty when it does not say.
std::u16string NegotiatedPackage(Context& context) {
    SecPkgContext_NegotiationInfoW negotiation{};
    if (QueryContextAttributesW(&context.handle, SECPKG_ATTR_NEGOTIATION_INFO, &negotiation) !=
            SEC_E_OK ||
        negotiation.PackageInfo == nullptr) {
        return {};
    }
    std::u16string name = negotiation.PackageInfo->Name != nullptr
                              ? std::u16string(negotiation.PackageInfo->Name)
                              : std::u16string();
    EXPECT_EQ(FreeContextBuffer(negotiation.PackageInfo), SEC_E_OK);
    return name;
}

// A bare Kerberos GSS-API token (RFC 4121): the application tag, then Kerberos' mechanism OID
// where a SPNEGO token would have SPNEGO's.
bool IsBareKerberos(const Bytes& token) {
    static const std::uint8_t kKerberosOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                0xF7, 0x12, 0x01, 0x02, 0x02};
    const std::size_t header = token.size() > 1 && token[1] >= 0x80 ? 2 + (token[1] & 0x7F) : 2;
    return token.size() > header + sizeof kKerberosOid && token[0] == 0x60 &&
           std::equal(std::begin(kKerberosOid), std::end(kKerberosOid), token.begin() + header);
}

NATIVE_STATUS_DETAIL LastDetail() {
    NATIVE_STATUS_DETAIL detail{};
    GetLastStatusDetail(&detail);
    return detail;
}

// One acceptor leg as the library's acceptor runs it: input and output over one block.
struct AcceptorLeg {
    SECURITY_STATUS status;
    Bytes reply;
    ULONG attributes;
};
AcceptorLeg Accept(Credential& credential, Context& context, const Bytes& token) {
    std::vector<std::uint8_t> block(std::max<std::size_t>(kBufferSize, token.size()));
    std::copy(token.begin(), token.end(), block.begin());
    SecBuffer inputBuffer{static_cast<ULONG>(token.size()), SECBUFFER_TOKEN, block.data()};
    SecBuffer outputBuffer{static_cast<ULONG>(block.size()), SECBUFFER_TOKEN, block.data()};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &inputBuffer};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const bool continuing = !IsEmpty(context.handle);
    const SECURITY_STATUS status =
        AcceptSecurityContext(&credential.handle, continuing ? &context.handle : nullptr, &input, 0,
                              SECURITY_NATIVE_DREP, &context.handle, &output, &attributes, &expiry);
    Bytes reply;
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        EXPECT_LE(outputBuffer.cbBuffer, block.size());
        reply.assign(block.begin(), block.begin() + outputBuffer.cbBuffer);
        EXPECT_EQ(DerLength(reply), reply.size()) << "the reply's length is the token's own";
    }
    return {status, reply, attributes};
}

// One initiator leg into a buffer of the caller's (Wine refuses ISC_REQ_ALLOCATE_MEMORY with
// Kerberos). No input at all on a first leg.
struct InitiatorLeg {
    SECURITY_STATUS status;
    Bytes token;
    ULONG attributes;
};
InitiatorLeg Initiate(Credential& credential, Context& context, const char16_t* target,
                      const Bytes* serverToken) {
    std::vector<std::uint8_t> out(kBufferSize);
    Bytes in = serverToken != nullptr ? *serverToken : Bytes();
    SecBuffer inputBuffer{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()};
    SecBuffer outputBuffer{static_cast<ULONG>(out.size()), SECBUFFER_TOKEN, out.data()};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &inputBuffer};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const bool continuing = !IsEmpty(context.handle);
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credential.handle, continuing ? &context.handle : nullptr, target,
        ISC_REQ_CONNECTION | (target != nullptr ? ISC_REQ_MUTUAL_AUTH : 0), 0, SECURITY_NATIVE_DREP,
        serverToken != nullptr ? &input : nullptr, 0, &context.handle, &output, &attributes,
        &expiry);
    Bytes token;
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        EXPECT_LE(outputBuffer.cbBuffer, out.size());
        token.assign(out.begin(), out.begin() + outputBuffer.cbBuffer);
    }
    return {status, token, attributes};
}

// The detail of the thread's last deciding call names `status` and carries the system's text for
// it: none under Wine, whose message table lacks the security statuses.
void ExpectDetail(SECURITY_STATUS status, ULONG mechanism) {
    const NATIVE_STATUS_DETAIL detail = LastDetail();
    EXPECT_EQ(detail.Source, NATIVE_SOURCE_SSPI);
    EXPECT_EQ(detail.SecurityStatus, status) << Hex(detail.SecurityStatus);
    EXPECT_EQ(detail.Mechanism, mechanism);
    EXPECT_EQ(detail.Message[0], u'\0');
}

// An explicit identity as the library's initiator builds it, lengths in characters.
struct Identity {
    Identity(const char16_t* user, const char16_t* domain, const char16_t* password)
        : user_(user), domain_(domain), password_(password) {
        record = {user_.data(),
                  static_cast<ULONG>(user_.size()),
                  domain_.data(),
                  static_cast<ULONG>(domain_.size()),
                  password_.data(),
                  static_cast<ULONG>(password_.size()),
                  SEC_WINNT_AUTH_IDENTITY_UNICODE};
    }
    SEC_WINNT_AUTH_IDENTITY_W record{};

private:
    std::u16string user_, domain_, password_;
};

// Wine's NTLM is Samba's ntlm_auth (package winbind), found on the Unix side.
bool NtlmAuthInstalled() {
    return ::GetFileAttributesW(WinePath("/usr/bin/ntlm_auth").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine's Negotiate takes a native SPNEGO Kerberos token in one leg, over one block for input
// and reply as the library's acceptor passes them; the native initiator accepts the reply as
// the service's proof.
TEST(WineRealm, AnInboundLegAnswersANativeInitiatorThatAcceptsTheReply) {
    SKIP_WITHOUT_REALM();
    Credential credential;
    ASSERT_EQ(Acquire(SECPKG_CRED_INBOUND, credential), SEC_E_OK);
    ASSERT_FALSE(IsEmpty(credential.handle));
    ExpectDetail(SEC_E_OK, NATIVE_MECHANISM_NONE);

    RealmPeer client;
    Context context;
    const AcceptorLeg leg = Accept(credential, context, client.Initiate());
    ASSERT_EQ(leg.status, SEC_E_OK) << Hex(leg.status);
    EXPECT_FALSE(IsEmpty(context.handle));
    EXPECT_NE(leg.attributes & ASC_RET_MUTUAL_AUTH, 0u);
    ExpectDetail(SEC_E_OK, NATIVE_MECHANISM_KERBEROS);
    const PeerAnswer verdict = client.Reply(leg.reply);
    EXPECT_EQ(verdict.verb, "complete") << verdict.rest;
    EXPECT_EQ(NegotiatedPackage(context), u"Kerberos");

    // Wine's stub: the identity step after a completed context cannot run here.
    HANDLE token = nullptr;
    EXPECT_EQ(QuerySecurityContextToken(&context.handle, &token), SEC_E_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(token, nullptr);
    ExpectDetail(SEC_E_UNSUPPORTED_FUNCTION, NATIVE_MECHANISM_KERBEROS);
    EXPECT_EQ(DeleteSecurityContext(&context.handle), SEC_E_OK);
    context.handle = {};
}

// A token the package cannot read fails the leg and leaves no context.
TEST(WineRealm, AnInboundLegRefusesATokenItCannotRead) {
    SKIP_WITHOUT_REALM();
    Credential credential;
    ASSERT_EQ(Acquire(SECPKG_CRED_INBOUND, credential), SEC_E_OK);
    Context context;
    const AcceptorLeg leg = Accept(credential, context, {0x60, 0x03, 0x06, 0x01, 0x00});
    EXPECT_EQ(leg.status, SEC_E_INTERNAL_ERROR) << Hex(leg.status);
    EXPECT_TRUE(IsEmpty(context.handle));
    ExpectDetail(SEC_E_INTERNAL_ERROR, NATIVE_MECHANISM_NONE);
}

// Outbound Kerberos to the native acceptor with mutual authentication: the first leg's token
// names alice, and the acceptor's reply completes the context with the service proved.
TEST(WineRealm, OutboundKerberosCompletesWithMutualAuthentication) {
    SKIP_WITHOUT_REALM();
    struct Case {
        const char* name;
        bool fromCache;
    };
    for (const Case& c : {Case{"from the ticket cache", true}, Case{"with a password", false}}) {
        SCOPED_TRACE(c.name);
        ForgetTickets();
        Identity identity(u"alice", u"TEST.LOCAL", u"alice-Passw0rd");
        Credential credential;
        if (c.fromCache) {
            UseAlicesTickets();
            ASSERT_EQ(Acquire(SECPKG_CRED_OUTBOUND, credential), SEC_E_OK);
        } else {
            ASSERT_EQ(Acquire(SECPKG_CRED_OUTBOUND, credential, &identity.record), SEC_E_OK);
        }
        Context context;
        const InitiatorLeg first = Initiate(credential, context, u"HTTP/localhost", nullptr);
        ASSERT_EQ(first.status, SEC_I_CONTINUE_NEEDED) << Hex(first.status);
        ASSERT_FALSE(first.token.empty());
        EXPECT_TRUE(IsBareKerberos(first.token)) << "Wine's Negotiate sends no SPNEGO wrapping";
        ExpectDetail(SEC_I_CONTINUE_NEEDED, NATIVE_MECHANISM_KERBEROS);
        // Wine keeps the ticket a password got in KRB5CCNAME, this run's own cache.
        EXPECT_TRUE(TicketCacheWritten());

        RealmPeer server;
        const PeerAnswer accepted = server.Accept(first.token);
        ASSERT_EQ(accepted.verb, "accepted") << accepted.rest;
        EXPECT_EQ(accepted.Principal(), "alice@TEST.LOCAL");
        const Bytes reply = accepted.Token();
        ASSERT_FALSE(reply.empty()) << "mutual authentication needs the acceptor's reply";

        const InitiatorLeg last = Initiate(credential, context, u"HTTP/localhost", &reply);
        EXPECT_EQ(last.status, SEC_E_OK) << Hex(last.status);
        EXPECT_TRUE(last.token.empty());
        EXPECT_NE(last.attributes & ISC_RET_MUTUAL_AUTH, 0u);
        ExpectDetail(SEC_E_OK, NATIVE_MECHANISM_KERBEROS);
        EXPECT_EQ(NegotiatedPackage(context), u"Kerberos");
    }
}

// A reply that is not the acceptor's for this context fails the last leg.
TEST(WineRealm, OutboundKerberosRefusesAReplyFromElsewhere) {
    SKIP_WITHOUT_REALM();
    UseAlicesTickets();
    Credential credential;
    ASSERT_EQ(Acquire(SECPKG_CRED_OUTBOUND, credential), SEC_E_OK);
    Context context;
    const InitiatorLeg first = Initiate(credential, context, u"HTTP/localhost", nullptr);
    ASSERT_EQ(first.status, SEC_I_CONTINUE_NEEDED) << Hex(first.status);
    // Another exchange's reply: the acceptor answers a second token of its own.
    Context other;
    const InitiatorLeg second = Initiate(credential, other, u"HTTP/localhost", nullptr);
    ASSERT_EQ(second.status, SEC_I_CONTINUE_NEEDED);
    RealmPeer server;
    const PeerAnswer accepted = server.Accept(second.token);
    ASSERT_EQ(accepted.verb, "accepted") << accepted.rest;
    const Bytes foreign = accepted.Token();
    const InitiatorLeg last = Initiate(credential, context, u"HTTP/localhost", &foreign);
    EXPECT_NE(last.status, SEC_E_OK) << Hex(last.status);
    EXPECT_NE(last.status, SEC_I_CONTINUE_NEEDED) << Hex(last.status);
    ExpectDetail(last.status, NATIVE_MECHANISM_KERBEROS);
}

// What the detail reports when an outbound exchange cannot start. Negotiate hides a refused
// Kerberos password behind NTLM, whose client side needs no authority (the acceptor refuses its
// answer); the Kerberos package shows the refusal itself.
TEST(WineRealm, OutboundFailuresAreDescribed) {
    SKIP_WITHOUT_REALM();
    ASSERT_TRUE(NtlmAuthInstalled()) << "ntlm_auth (package winbind) is missing";
    struct Case {
        const char* name;
        const char16_t* package;
        bool fromCache;
        const char16_t* password;  // null: no explicit identity
        const char16_t* target;
        SECURITY_STATUS acquired;
        SECURITY_STATUS firstLeg;  // when acquired
        ULONG mechanism;
    };
    const Case cases[] = {
        {"a wrong password", u"Negotiate", false, u"wrong", u"HTTP/localhost", SEC_E_OK,
         SEC_I_CONTINUE_NEEDED, NATIVE_MECHANISM_NTLM},
        {"a wrong password, Kerberos alone", u"Kerberos", false, u"wrong", u"HTTP/localhost",
         static_cast<SECURITY_STATUS>(0xC0000001), 0, NATIVE_MECHANISM_NONE},
        {"an unknown service", u"Negotiate", true, nullptr, u"HTTP/nowhere", SEC_E_OK,
         SEC_E_NO_CREDENTIALS, NATIVE_MECHANISM_NONE},
        {"an unknown service, Kerberos alone", u"Kerberos", true, nullptr, u"HTTP/nowhere",
         SEC_E_OK, SEC_E_INTERNAL_ERROR, NATIVE_MECHANISM_NONE},
        {"no ticket", u"Negotiate", false, nullptr, u"HTTP/localhost", SEC_E_OK,
         SEC_E_NO_CREDENTIALS, NATIVE_MECHANISM_NONE},
        {"no ticket, Kerberos alone", u"Kerberos", false, nullptr, u"HTTP/localhost",
         SEC_E_NO_CREDENTIALS, 0, NATIVE_MECHANISM_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetTickets();
        if (c.fromCache) {
            UseAlicesTickets();
        }
        Identity identity(u"alice", u"TEST.LOCAL", c.password != nullptr ? c.password : u"");
        Credential credential;
        TimeStamp expiry{};
        const SECURITY_STATUS acquired =
            AcquireCredentialsHandleW(nullptr, c.package, SECPKG_CRED_OUTBOUND, nullptr,
                                      c.password != nullptr ? &identity.record : nullptr, nullptr,
                                      nullptr, &credential.handle, &expiry);
        ASSERT_EQ(acquired, c.acquired) << Hex(acquired);
        if (acquired != SEC_E_OK) {
            EXPECT_TRUE(IsEmpty(credential.handle));
            ExpectDetail(acquired, NATIVE_MECHANISM_NONE);
            continue;
        }
        Context context;
        const InitiatorLeg leg = Initiate(credential, context, c.target, nullptr);
        EXPECT_EQ(leg.status, c.firstLeg) << Hex(leg.status);
        ExpectDetail(c.firstLeg, c.mechanism);
        if (leg.status != SEC_I_CONTINUE_NEEDED) {
            EXPECT_TRUE(IsEmpty(context.handle));
            continue;
        }
        // NTLM in place of Kerberos: the acceptor knows alice's real password.
        RealmPeer server;
        const PeerAnswer challenge = server.Accept(leg.token);
        ASSERT_EQ(challenge.verb, "continue") << challenge.rest;
        const Bytes challengeToken = challenge.Token();
        const InitiatorLeg answer = Initiate(credential, context, c.target, &challengeToken);
        ASSERT_EQ(answer.status, SEC_E_OK) << Hex(answer.status);
        EXPECT_EQ(server.Accept(answer.token).verb, "refused");
    }
}

// NTLM outbound, Wine's through Samba's ntlm_auth: with the NTLM domain and no target Negotiate
// chooses NTLM, and the native acceptor (gss-ntlmssp with the realm's user file) accepts alice.
TEST(WineRealm, OutboundNtlmIsAcceptedByTheNativeAcceptor) {
    SKIP_WITHOUT_REALM();
    ASSERT_TRUE(NtlmAuthInstalled()) << "ntlm_auth (package winbind) is missing";
    Identity identity(u"alice", u"TEST", u"alice-Passw0rd");
    Credential credential;
    ASSERT_EQ(Acquire(SECPKG_CRED_OUTBOUND, credential, &identity.record), SEC_E_OK);
    Context context;
    const InitiatorLeg negotiate = Initiate(credential, context, nullptr, nullptr);
    ASSERT_EQ(negotiate.status, SEC_I_CONTINUE_NEEDED) << Hex(negotiate.status);
    ExpectDetail(SEC_I_CONTINUE_NEEDED, NATIVE_MECHANISM_NTLM);
    ASSERT_GE(negotiate.token.size(), 8u);
    EXPECT_EQ(std::string(negotiate.token.begin(), negotiate.token.begin() + 8),
              std::string("NTLMSSP\0", 8));

    RealmPeer server;
    const PeerAnswer challenge = server.Accept(negotiate.token);
    ASSERT_EQ(challenge.verb, "continue") << challenge.rest;
    const Bytes challengeToken = challenge.Token();
    const InitiatorLeg authenticate = Initiate(credential, context, nullptr, &challengeToken);
    ASSERT_EQ(authenticate.status, SEC_E_OK) << Hex(authenticate.status);
    ExpectDetail(SEC_E_OK, NATIVE_MECHANISM_NTLM);
    const PeerAnswer accepted = server.Accept(authenticate.token);
    ASSERT_EQ(accepted.verb, "accepted") << accepted.rest;
    EXPECT_EQ(accepted.Principal(), "TEST\\alice");
    EXPECT_EQ(NegotiatedPackage(context), u"NTLM");
}

// Initiator and acceptor in one process, each with a credential Wine grants: Kerberos from the
// ticket cache in two legs, the acceptor's reply proving the service to the initiator.
TEST(WineRealm, AnExchangeBetweenTheInitiatorAndTheAcceptorInOneProcess) {
    SKIP_WITHOUT_REALM();
    UseAlicesTickets();
    Credential inbound;
    Credential outbound;
    ASSERT_EQ(Acquire(SECPKG_CRED_INBOUND, inbound), SEC_E_OK);
    ASSERT_EQ(Acquire(SECPKG_CRED_OUTBOUND, outbound), SEC_E_OK);
    Context client;
    Context server;
    InitiatorLeg clientLeg = Initiate(outbound, client, u"HTTP/localhost", nullptr);
    SECURITY_STATUS serverStatus = SEC_I_CONTINUE_NEEDED;
    int legs = 0;
    for (; legs < 4 && clientLeg.status == SEC_I_CONTINUE_NEEDED; ++legs) {
        const AcceptorLeg serverLeg = Accept(inbound, server, clientLeg.token);
        serverStatus = serverLeg.status;
        if (serverStatus != SEC_E_OK && serverStatus != SEC_I_CONTINUE_NEEDED) {
            break;
        }
        clientLeg = Initiate(outbound, client, u"HTTP/localhost", &serverLeg.reply);
    }
    EXPECT_EQ(legs, 1);
    EXPECT_EQ(serverStatus, SEC_E_OK) << Hex(serverStatus);
    EXPECT_EQ(clientLeg.status, SEC_E_OK) << Hex(clientLeg.status);
    EXPECT_NE(clientLeg.attributes & ISC_RET_MUTUAL_AUTH, 0u);
    EXPECT_EQ(NegotiatedPackage(client), u"Kerberos");
    EXPECT_EQ(NegotiatedPackage(server), u"Kerberos");
}

// What Wine refuses of the arguments the classes pass, so that docs/windows.md can say why their
// statuses under Wine differ from Windows'. Each refusal beside the same call that Wine takes.
TEST(WineRealm, WhatWineRefusesOfTheClassesArguments) {
    SKIP_WITHOUT_REALM();
    UseAlicesTickets();
    Credential both;
    EXPECT_EQ(Acquire(SECPKG_CRED_BOTH, both), SEC_E_UNSUPPORTED_FUNCTION)
        << "the acceptor credential the library asks for";
    EXPECT_TRUE(IsEmpty(both.handle));

    // The classes' first outbound leg asks the package to allocate the token and passes an
    // input descriptor with an empty buffer. Wine's Kerberos refuses the first, so Negotiate
    // falls back to NTLM, whose first leg refuses the second.
    constexpr ULONG kMutual = ISC_REQ_CONNECTION | ISC_REQ_MUTUAL_AUTH;
    constexpr ULONG kAllocating = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION;
    struct Case {
        const char* name;
        const char16_t* package;
        bool ntlmIdentity;  // else alice's tickets
        const char16_t* target;
        ULONG requirements;
        bool emptyInput;  // else no input descriptor at all
        SECURITY_STATUS expected;
    };
    const Case cases[] = {
        {"Kerberos as Wine takes it", u"Negotiate", false, u"HTTP/localhost", kMutual, false,
         SEC_I_CONTINUE_NEEDED},
        {"Kerberos, an empty input token", u"Negotiate", false, u"HTTP/localhost", kMutual, true,
         SEC_I_CONTINUE_NEEDED},
        {"Kerberos alone, allocating", u"Kerberos", false, u"HTTP/localhost",
         kAllocating | ISC_REQ_MUTUAL_AUTH, false, SEC_E_INCOMPLETE_MESSAGE},
        {"Kerberos, allocating", u"Negotiate", false, u"HTTP/localhost",
         kAllocating | ISC_REQ_MUTUAL_AUTH, false, SEC_E_NO_CREDENTIALS},
        {"Kerberos, as the classes pass it", u"Negotiate", false, u"HTTP/localhost",
         kAllocating | ISC_REQ_MUTUAL_AUTH, true, SEC_E_INVALID_HANDLE},
        {"NTLM as Wine takes it", u"Negotiate", true, nullptr, ISC_REQ_CONNECTION, false,
         SEC_I_CONTINUE_NEEDED},
        {"NTLM, an empty input token", u"Negotiate", true, nullptr, ISC_REQ_CONNECTION, true,
         SEC_E_INVALID_HANDLE},
        {"NTLM, as the classes pass it", u"Negotiate", true, nullptr, kAllocating, true,
         SEC_E_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Identity identity(u"alice", u"TEST", u"alice-Passw0rd");
        Credential outbound;
        TimeStamp expiry{};
        ASSERT_EQ(AcquireCredentialsHandleW(nullptr, c.package, SECPKG_CRED_OUTBOUND, nullptr,
                                            c.ntlmIdentity ? &identity.record : nullptr, nullptr,
                                            nullptr, &outbound.handle, &expiry),
                  SEC_E_OK);
        const bool allocating = (c.requirements & ISC_REQ_ALLOCATE_MEMORY) != 0;
        std::vector<std::uint8_t> out(kBufferSize);
        SecBuffer inputBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBuffer outputBuffer{allocating ? 0 : kBufferSize, SECBUFFER_TOKEN,
                               allocating ? nullptr : out.data()};
        SecBufferDesc input{SECBUFFER_VERSION, 1, &inputBuffer};
        SecBufferDesc output{SECBUFFER_VERSION, 1, &outputBuffer};
        ULONG attributes = 0;
        Context context;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &outbound.handle, nullptr, c.target, c.requirements, 0, SECURITY_NATIVE_DREP,
            c.emptyInput ? &input : nullptr, 0, &context.handle, &output, &attributes, &expiry);
        EXPECT_EQ(status, c.expected) << Hex(status);
        if (allocating && outputBuffer.pvBuffer != nullptr) {
            FreeContextBuffer(outputBuffer.pvBuffer);
        }
    }

    // A reply longer than the output buffer: Windows answers SEC_E_INSUFFICIENT_MEMORY, on which
    // the acceptor grows its block and tries once more; Wine fails the leg instead.
    Credential inbound;
    ASSERT_EQ(Acquire(SECPKG_CRED_INBOUND, inbound), SEC_E_OK);
    RealmPeer client;
    Bytes token = client.Initiate();
    std::vector<std::uint8_t> small(16);
    SecBuffer inputBuffer{static_cast<ULONG>(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBuffer outputBuffer{static_cast<ULONG>(small.size()), SECBUFFER_TOKEN, small.data()};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &inputBuffer};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    Context context;
    EXPECT_EQ(AcceptSecurityContext(&inbound.handle, nullptr, &input, 0, SECURITY_NATIVE_DREP,
                                    &context.handle, &output, &attributes, &expiry),
              SEC_E_INTERNAL_ERROR);
    EXPECT_TRUE(IsEmpty(context.handle));
}

}  // namespace
}  // namespace negauth::wine
