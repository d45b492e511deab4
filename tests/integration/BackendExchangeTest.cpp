// The POSIX backend's security calls used directly: the reply that does not fit, credentials,
// and the initiator without and with a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

#include <sys/mman.h>
#include <unistd.h>

#include "harness/GssClient.h"
#include "harness/Tokens.h"
#include "platform/posix/NativeStatus.h"
#include "tests/integration/support/RealmEnvironment.h"
#include "tests/integration/support/SeamCalls.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::GssClient;
using harness::ReadFile;
using harness::ScopedEnvironment;
using harness::TestRealm;
using harness::Utf16;
using harness::WriteFile;

const bool kRealm = RealmEnvironment::Register();

std::string Native() {
    return platform::posix::GetLastNativeStatus().message;
}

// One acceptor leg with an output buffer of `capacity` bytes, marked; on a first leg there is
// no existing context, as NegotiateAuthenticator makes it, also for its retry.
SECURITY_STATUS AcceptLeg(CredHandle* credential, CtxtHandle* existing, CtxtHandle* context,
                          const Bytes& token, std::size_t capacity, Bytes& output, ULONG& length) {
    Bytes input = token;
    output.assign(capacity, 0xEE);
    SecBuffer inputBuffer{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBuffer outputBuffer{static_cast<ULONG>(capacity), SECBUFFER_TOKEN, output.data()};
    SecBufferDesc inputDescriptor{SECBUFFER_VERSION, 1, &inputBuffer};
    SecBufferDesc outputDescriptor{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status =
        AcceptSecurityContext(credential, existing, &inputDescriptor, 0, SECURITY_NATIVE_DREP,
                              context, &outputDescriptor, &attributes, &expiry);
    length = outputBuffer.cbBuffer;
    return status;
}

struct TinyCapacity {
    const char* label;
    bool ntlm;
    int leg;  // the acceptor leg whose reply is made not to fit
};

// Parameters print as their label in GoogleTest's messages.
void PrintTo(const TinyCapacity& param, std::ostream* out) {
    *out << param.label;
}

class TinyCapacityTest : public ::testing::TestWithParam<TinyCapacity> {};

// A reply that does not fit is kept; the retry with a larger buffer gets that same reply without
// the mechanism running again, which Kerberos would refuse as a replay and NTLM as a second
// answer to one challenge. The client accepting the retry's reply proves it is the reply.
TEST_P(TinyCapacityTest, TheRetryReceivesTheKeptReply) {
    const TinyCapacity& param = GetParam();
    GssClient client = param.ntlm ? GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\alice",
                                                            TestRealm::kAlice.password)
                                  : GssClient::KerberosFromCache();
    Credential credential(SECPKG_CRED_INBOUND);
    ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
    CtxtHandle context{};
    Bytes token = client.Step();
    for (int leg = 1;; ++leg) {
        CtxtHandle* existing = leg == 1 ? nullptr : &context;
        ULONG length = 0;
        Bytes output;
        std::optional<CtxtHandle> kept;
        if (leg == param.leg) {
            const CtxtHandle before = context;
            // 8 bytes, then twice that: too small for any reply of these mechanisms.
            for (const std::size_t tiny : {8, 16}) {
                ASSERT_EQ(
                    AcceptLeg(credential.handle(), existing, &context, token, tiny, output, length),
                    SEC_E_INSUFFICIENT_MEMORY);
                EXPECT_EQ(output, Bytes(tiny, 0xEE)) << "nothing is written";
                EXPECT_EQ(length, tiny);
                EXPECT_TRUE(context.dwLower != 0 || context.dwUpper != 0)
                    << "the context that keeps the reply is named in the new-context record";
                if (leg > 1) {
                    EXPECT_EQ(context.dwLower, before.dwLower);
                }
                kept = kept.value_or(context);
            }
        }
        const SECURITY_STATUS status =
            AcceptLeg(credential.handle(), existing, &context, token, 3000, output, length);
        ASSERT_TRUE(status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) << Native();
        if (kept) {
            EXPECT_EQ(context.dwLower, kept->dwLower)
                << "the retry continues the context that kept the reply";
        }
        const Bytes reply(output.begin(), output.begin() + length);
        ASSERT_FALSE(reply.empty());
        token = client.Step(reply);
        if (status == SEC_E_OK) {
            break;
        }
    }
    EXPECT_TRUE(client.Complete());
    HANDLE token_handle = nullptr;
    EXPECT_EQ(QuerySecurityContextToken(&context, &token_handle), SEC_E_OK);
    EXPECT_TRUE(CloseHandle(token_handle));
    EXPECT_EQ(DeleteSecurityContext(&context), SEC_E_OK);
}

INSTANTIATE_TEST_SUITE_P(Legs, TinyCapacityTest,
                         ::testing::Values(TinyCapacity{"KerberosFirstLeg", false, 1},
                                           TinyCapacity{"NtlmFirstLeg", true, 1},
                                           TinyCapacity{"NtlmContinuingLeg", true, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TinyCapacity, ADifferentTokenWhileAReplyWaitsIsOutOfSequence) {
    GssClient client =
        GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\alice", TestRealm::kAlice.password);
    Credential credential(SECPKG_CRED_INBOUND);
    Context context;
    Bytes reply;
    ASSERT_EQ(context.Accept(credential.handle(), client.Step(), 3000, reply),
              SEC_I_CONTINUE_NEEDED);
    const Bytes authenticate = client.Step(reply);
    ASSERT_EQ(context.Accept(credential.handle(), authenticate, 4, reply),
              SEC_E_INSUFFICIENT_MEMORY);
    Bytes other = authenticate;
    other.back() ^= 1;
    EXPECT_EQ(context.Accept(credential.handle(), other, 3000, reply), SEC_E_OUT_OF_SEQUENCE);
    EXPECT_EQ(context.Accept(credential.handle(), authenticate, 3000, reply), SEC_E_OUT_OF_SEQUENCE)
        << "the waiting reply was given up with the exchange";
}

TEST(Credentials, OnlyTheNegotiatePackageExists) {
    for (const char16_t* package :
         {u"Kerberos", u"NTLM", u"Negotiat", u"", (const char16_t*)nullptr}) {
        CredHandle record{0x1111, 0x2222};
        TimeStamp expiry{};
        EXPECT_EQ(AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_INBOUND, nullptr, nullptr,
                                            nullptr, nullptr, &record, &expiry),
                  SEC_E_SECPKG_NOT_FOUND);
        EXPECT_EQ(record.dwLower, 0x1111u) << "a failure leaves the record as it was";
        EXPECT_EQ(record.dwUpper, 0x2222u);
    }
    Credential lowerCase(SECPKG_CRED_INBOUND, nullptr, u"negotiate");
    EXPECT_EQ(lowerCase.status(), SEC_E_OK) << "package names ignore case, as on Windows";
}

// The acceptor half needs nothing but the keytab; without a ticket cache and an NTLM user file
// there is no initiator credential.
TEST(Credentials, TheKeytabAloneServesTheAcceptor) {
    GssClient client = GssClient::KerberosFromCache();
    const Bytes token = client.Step();
    const ScopedEnvironment noCache("KRB5CCNAME",
                                    "FILE:" + RealmEnvironment::Realm().Path("no-such-cache"));
    const ScopedEnvironment noUsers("NTLM_USER_FILE",
                                    RealmEnvironment::Realm().Path("no-such-users"));
    for (const ULONG use : {SECPKG_CRED_INBOUND, SECPKG_CRED_BOTH}) {
        Credential credential(use);
        ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
        EXPECT_TRUE(credential.handle()->dwLower != 0 || credential.handle()->dwUpper != 0);
        if (use == SECPKG_CRED_INBOUND) {
            Context context;
            Bytes reply;
            EXPECT_EQ(context.Accept(credential.handle(), token, 3000, reply), SEC_E_OK)
                << Native();
        }
    }
    CredHandle record{0x1111, 0x2222};
    TimeStamp expiry{};
    EXPECT_EQ(AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_OUTBOUND, nullptr,
                                        nullptr, nullptr, nullptr, &record, &expiry),
              SEC_E_NO_CREDENTIALS)
        << Native();
    EXPECT_EQ(record.dwLower, 0x1111u);
}

// Some clients send a Kerberos or NTLM token under the Negotiate scheme without SPNEGO's
// wrapping; Windows takes them, and so does the backend's acceptor credential.
TEST(Credentials, TheAcceptorTakesRawKerberosAndNtlmTokens) {
    struct Raw {
        GssClient client;
        const char16_t* domain;
    };
    Raw raws[] = {{GssClient::RawKerberosFromCache(), u"TEST.LOCAL"},
                  {GssClient::RawNtlm("TEST\\alice", TestRealm::kAlice.password), u"TEST"}};
    for (Raw& raw : raws) {
        Credential credential(SECPKG_CRED_INBOUND);
        Context context;
        Bytes reply;
        Bytes token = raw.client.Step();
        SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
        for (int leg = 0; leg < 3 && status == SEC_I_CONTINUE_NEEDED; ++leg) {
            status = context.Accept(credential.handle(), token, 3000, reply);
            if (status == SEC_I_CONTINUE_NEEDED) {
                token = raw.client.Step(reply);
            }
        }
        ASSERT_EQ(status, SEC_E_OK) << Native();
        HANDLE handle = nullptr;
        ASSERT_EQ(QuerySecurityContextToken(context.handle(), &handle), SEC_E_OK);
        const Token accessToken(handle);
        Account account;
        DWORD error = 0;
        ASSERT_TRUE(LookupAccount(accessToken.Sid(), account, error)) << error;
        EXPECT_EQ(account.name, u"alice");
        EXPECT_EQ(account.domain, raw.domain);
    }
}

TEST(Credentials, AnIdentityMustBeAUtf16RecordWithAUserName) {
    IdentityRecord ansi{u"alice", u"TEST", u"x", 1};
    IdentityRecord noUser{u"", u"TEST", u"x"};
    for (IdentityRecord* identity : {&ansi, &noUser}) {
        Credential credential(SECPKG_CRED_OUTBOUND, identity);
        EXPECT_EQ(credential.status(), SEC_E_UNKNOWN_CREDENTIALS);
    }
}

// A plain identity record starts with its user name's pointer, which on a 64-bit system may
// equal any two words: one whose low half is the extended record's version, and one whose halves
// are exactly that record's version and length (0x200 and 0x48: the name lies at 0x4800000200).
// Each must still be read as the plain record it is, never as the larger extended record.
TEST(Credentials, APlainRecordWhosePointerLooksLikeARecordHeaderIsReadAsPlain) {
    if constexpr (sizeof(void*) < 8) {
        GTEST_SKIP() << "a 32-bit pointer holds no other word";
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t extendedHeader =
        (std::uint64_t{sizeof(SEC_WINNT_AUTH_IDENTITY_EXW)} << 32) |
        SEC_WINNT_AUTH_IDENTITY_VERSION;
    struct Case {
        const char* name;
        std::uintptr_t first;  // the first address tried for the page
        std::uintptr_t last;   // none after it
    };
    const Case cases[] = {
        {"the low half is a version", std::uintptr_t{1} << 40, std::uintptr_t{1} << 46},
        {"the halves are the extended record's header",
         static_cast<std::uintptr_t>(extendedHeader - SEC_WINNT_AUTH_IDENTITY_VERSION),
         static_cast<std::uintptr_t>(extendedHeader - SEC_WINNT_AUTH_IDENTITY_VERSION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* base = MAP_FAILED;
        for (std::uintptr_t hint = c.first; base == MAP_FAILED && hint <= c.last;
             hint += std::uintptr_t{1} << 36) {
            base = mmap(reinterpret_cast<void*>(hint), page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        }
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow memory lies over these addresses; the native run covers them.
        if (base == MAP_FAILED) {
            GTEST_SKIP() << "the address is AddressSanitizer's: " << std::strerror(errno);
        }
#endif
        ASSERT_NE(base, MAP_FAILED) << std::strerror(errno);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(base) & 0xFFFFFFFFu, 0u);
        std::u16string user = u"alice";
        auto* name = reinterpret_cast<WCHAR*>(static_cast<std::uint8_t*>(base) +
                                              SEC_WINNT_AUTH_IDENTITY_VERSION);
        std::memcpy(name, user.c_str(), (user.size() + 1) * sizeof(WCHAR));
        std::u16string domain = u"TEST";
        std::u16string password = Utf16(TestRealm::kAlice.password);
        SEC_WINNT_AUTH_IDENTITY_W record{name,
                                         static_cast<ULONG>(user.size()),
                                         domain.data(),
                                         static_cast<ULONG>(domain.size()),
                                         password.data(),
                                         static_cast<ULONG>(password.size()),
                                         SEC_WINNT_AUTH_IDENTITY_UNICODE};
        ULONG version = 0;
        std::memcpy(&version, &record, sizeof version);
        ASSERT_EQ(version, SEC_WINNT_AUTH_IDENTITY_VERSION);

        CredHandle handle{};
        TimeStamp expiry{};
        EXPECT_EQ(AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_OUTBOUND, nullptr,
                                            &record, nullptr, nullptr, &handle, &expiry),
                  SEC_E_OK)
            << Native();
        Context context;
        Bytes token;
        EXPECT_EQ(context.Initiate(&handle, {}, token), SEC_I_CONTINUE_NEEDED) << Native();
        FreeCredentialsHandle(&handle);
        munmap(base, page);
    }
}

// The extended record's package list is read as Windows reads it, and what it excludes stays
// out: without a target only NTLM could run, so a list without NTLM refuses the first leg. A
// package this backend does not have is refused, not ignored.
TEST(Credentials, TheExtendedRecordsPackageListLimitsTheMechanisms) {
    struct Case {
        const char16_t* list;
        SECURITY_STATUS acquired;
        SECURITY_STATUS firstLegWithoutTarget;
    };
    for (const Case& c : {Case{u"Kerberos", SEC_E_OK, SEC_E_TARGET_UNKNOWN},
                          Case{u"kerberos, !ntlm", SEC_E_OK, SEC_E_TARGET_UNKNOWN},
                          Case{u"!NTLM", SEC_E_OK, SEC_E_TARGET_UNKNOWN},
                          Case{u"NTLM,Kerberos", SEC_E_OK, SEC_I_CONTINUE_NEEDED},
                          Case{u"Negotiate", SEC_E_SECPKG_NOT_FOUND, 0},
                          Case{u"!Kerberos,!NTLM", SEC_E_SECPKG_NOT_FOUND, 0}}) {
        std::u16string list = c.list;
        SCOPED_TRACE(std::string(list.begin(), list.end()));
        // No user name: the thread's own identity (gss-ntlmssp's default user), so limited.
        SEC_WINNT_AUTH_IDENTITY_EXW record{SEC_WINNT_AUTH_IDENTITY_VERSION,
                                           sizeof record,
                                           nullptr,
                                           0,
                                           nullptr,
                                           0,
                                           nullptr,
                                           0,
                                           SEC_WINNT_AUTH_IDENTITY_UNICODE,
                                           list.data(),
                                           static_cast<ULONG>(list.size())};
        NEGAUTH_AUTH_DATA wrapped{NEGAUTH_AUTH_DATA_TAG, sizeof wrapped, &record, nullptr, 0, 0};
        CredHandle handle{};
        TimeStamp expiry{};
        ASSERT_EQ(AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_OUTBOUND, nullptr,
                                            &wrapped, nullptr, nullptr, &handle, &expiry),
                  c.acquired);
        if (c.acquired == SEC_E_OK) {
            Context context;
            Bytes token;
            EXPECT_EQ(context.Initiate(&handle, {}, token), c.firstLegWithoutTarget);
            FreeCredentialsHandle(&handle);
        }
    }
}

// A channel bindings record whose data lies beyond its buffer is refused before GSS-API reads
// it.
TEST(Initiator, ChannelBindingsBeyondTheirBufferAreRefused) {
    Credential outbound(SECPKG_CRED_OUTBOUND);
    ASSERT_EQ(outbound.status(), SEC_E_OK);
    struct Case {
        ULONG size;
        ULONG length;
        ULONG offset;
    };
    for (const Case& c : {Case{sizeof(SEC_CHANNEL_BINDINGS) - 1, 0, 0},
                          Case{sizeof(SEC_CHANNEL_BINDINGS) + 4, 5, sizeof(SEC_CHANNEL_BINDINGS)},
                          Case{sizeof(SEC_CHANNEL_BINDINGS) + 4, 1, 0xFFFFFFFFu}}) {
        Bytes block(std::max<std::size_t>(c.size, sizeof(SEC_CHANNEL_BINDINGS)));
        SEC_CHANNEL_BINDINGS record{};
        record.cbApplicationDataLength = c.length;
        record.dwApplicationDataOffset = c.offset;
        std::memcpy(block.data(), &record, sizeof record);
        SecBuffer buffers[2] = {{0, SECBUFFER_TOKEN, nullptr},
                                {c.size, SECBUFFER_CHANNEL_BINDINGS, block.data()}};
        SecBufferDesc input{SECBUFFER_VERSION, 2, buffers};
        SecBuffer outputBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc output{SECBUFFER_VERSION, 1, &outputBuffer};
        CtxtHandle context{};
        ULONG attributes = 0;
        TimeStamp expiry{};
        EXPECT_EQ(InitializeSecurityContextW(outbound.handle(), nullptr, u"HTTP/localhost",
                                             ISC_REQ_ALLOCATE_MEMORY, 0, SECURITY_NATIVE_DREP,
                                             &input, 0, &context, &output, &attributes, &expiry),
                  SEC_E_INVALID_PARAMETER);
        EXPECT_EQ(outputBuffer.pvBuffer, nullptr);
    }
}

// Runs our initiator against our acceptor until both complete; the acceptor's identity.
struct Outcome {
    SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
    Account account;
};

Outcome Exchange(CredHandle* outbound, const char16_t* target = nullptr) {
    Credential inbound(SECPKG_CRED_INBOUND);
    Context initiator;
    Context acceptor;
    Bytes token;
    Bytes reply;
    Outcome outcome;
    SECURITY_STATUS initiated = initiator.Initiate(outbound, {}, token, target);
    while (initiated == SEC_I_CONTINUE_NEEDED || initiated == SEC_E_OK) {
        if (token.empty()) {
            break;
        }
        outcome.status = acceptor.Accept(inbound.handle(), token, 3000, reply);
        if (outcome.status != SEC_I_CONTINUE_NEEDED && outcome.status != SEC_E_OK) {
            return outcome;
        }
        if (initiated == SEC_E_OK && reply.empty()) {
            break;
        }
        initiated = initiator.Initiate(outbound, reply, token, target);
    }
    if (initiated != SEC_E_OK) {
        outcome.status = initiated;
        return outcome;
    }
    HANDLE handle = nullptr;
    outcome.status = QuerySecurityContextToken(acceptor.handle(), &handle);
    Token token_(handle);
    DWORD error = 0;
    LookupAccount(token_.Sid(), outcome.account, error);
    return outcome;
}

// Without a target the initiator negotiates NTLM, as Windows does; a lower-case domain still
// finds the user, since it goes upper-cased into "user@DOMAIN".
TEST(Initiator, WithoutATargetNegotiatesNtlmWithTheIdentity) {
    IdentityRecord alice{u"alice", u"test", Utf16(TestRealm::kAlice.password)};
    Credential credential(SECPKG_CRED_OUTBOUND, &alice);
    ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
    const Outcome outcome = Exchange(credential.handle());
    ASSERT_EQ(outcome.status, SEC_E_OK) << Native();
    EXPECT_EQ(outcome.account.name, u"alice");
    EXPECT_EQ(outcome.account.domain, u"TEST");
}

TEST(Initiator, DefaultCredentialsComeFromGssNtlmsspsUser) {
    Credential credential(SECPKG_CRED_OUTBOUND);
    ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
    const Outcome outcome = Exchange(credential.handle());
    ASSERT_EQ(outcome.status, SEC_E_OK) << Native();
    EXPECT_EQ(outcome.account.name, u"alice");
}

TEST(Initiator, AServicePrincipalNameAsTargetNegotiatesKerberos) {
    Credential credential(SECPKG_CRED_OUTBOUND);
    ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
    const Outcome outcome = Exchange(credential.handle(), u"HTTP/localhost");
    ASSERT_EQ(outcome.status, SEC_E_OK) << Native();
    EXPECT_EQ(outcome.account.name, u"alice");
    EXPECT_EQ(outcome.account.domain, u"TEST.LOCAL");
}

// With a target, an identity whose domain is DNS-style reaches Kerberos in the realm of that
// name; a principal the KDC has disabled gets no ticket, and NTLM, tried in its place, does not
// know it either.
TEST(Initiator, WithATargetADnsDomainIsTheRealm) {
    IdentityRecord alice{u"alice", u"test.local", Utf16(TestRealm::kAlice.password)};
    Credential credential(SECPKG_CRED_OUTBOUND, &alice);
    ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
    const Outcome outcome = Exchange(credential.handle(), u"HTTP/localhost");
    ASSERT_EQ(outcome.status, SEC_E_OK) << Native();
    EXPECT_EQ(outcome.account.name, u"alice");
    EXPECT_EQ(outcome.account.domain, u"TEST.LOCAL");

    IdentityRecord disabled{Utf16(TestRealm::kDisabled.name), u"test.local",
                            Utf16(TestRealm::kDisabled.password)};
    Credential refused(SECPKG_CRED_OUTBOUND, &disabled);
    ASSERT_EQ(refused.status(), SEC_E_OK) << "NTLM's half of the credential checks nothing yet";
    EXPECT_EQ(Exchange(refused.handle(), u"HTTP/localhost").status, SEC_E_LOGON_DENIED) << Native();
}

// Kerberos alone (no NTLM user file, so gss-ntlmssp has no default credential): a target the
// KDC does not know, and a KDC that cannot be reached, each keep their own status.
TEST(Initiator, KerberosFailuresAtTheKdcStayDistinct) {
    TestRealm& realm = RealmEnvironment::Realm();
    const ScopedEnvironment noNtlm("NTLM_USER_FILE", realm.Path("no-such-users"));
    {
        Credential credential(SECPKG_CRED_OUTBOUND);
        ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
        Bytes token;
        EXPECT_EQ(Context().Initiate(credential.handle(), {}, token, u"HTTP/nowhere"),
                  SEC_E_TARGET_UNKNOWN)
            << Native();
    }
    // The same realm with its KDC at a port where nothing listens; the ticket cache holds no
    // ticket for HTTP/other yet, so the initiator must ask.
    std::string configuration = ReadFile(realm.Path("krb5.conf"));
    const std::size_t kdc = configuration.find("kdc = 127.0.0.1:");
    ASSERT_NE(kdc, std::string::npos);
    configuration.replace(kdc, configuration.find('\n', kdc) - kdc, "kdc = 127.0.0.1:1");
    WriteFile(realm.Path("unreachable.conf"), configuration);
    const ScopedEnvironment unreachable("KRB5_CONFIG", realm.Path("unreachable.conf"));
    Credential credential(SECPKG_CRED_OUTBOUND);
    ASSERT_EQ(credential.status(), SEC_E_OK) << Native();
    Bytes token;
    EXPECT_EQ(Context().Initiate(credential.handle(), {}, token, u"HTTP/other"),
              SEC_E_NO_AUTHENTICATING_AUTHORITY)
        << Native();
}

TEST(Initiator, AWrongPasswordFailsOnTheAcceptorsSide) {
    IdentityRecord alice{u"alice", u"TEST", u"wrong"};
    Credential credential(SECPKG_CRED_OUTBOUND, &alice);
    ASSERT_EQ(credential.status(), SEC_E_OK) << "NTLM checks nothing until the acceptor does";
    EXPECT_EQ(Exchange(credential.handle()).status, SEC_E_LOGON_DENIED) << Native();
    const auto native = platform::posix::GetLastNativeStatus();
    EXPECT_EQ(native.family, platform::posix::MechanismFamily::Ntlm)
        << native.message << " minor " << native.minor;
    EXPECT_EQ(native.mechanismCode, EINVAL) << "gss-ntlmssp's answer to a wrong response";
}

TEST(Initiator, WithoutATargetACredentialWithoutNtlmHasNone) {
    const ScopedEnvironment noUsers("NTLM_USER_FILE",
                                    RealmEnvironment::Realm().Path("no-such-users"));
    Credential credential(SECPKG_CRED_OUTBOUND);
    ASSERT_EQ(credential.status(), SEC_E_OK) << "the ticket cache alone makes a credential";
    Context initiator;
    Bytes token;
    EXPECT_EQ(initiator.Initiate(credential.handle(), {}, token), SEC_E_NO_CREDENTIALS) << Native();
    EXPECT_EQ(platform::posix::GetLastNativeStatus().family,
              platform::posix::MechanismFamily::Spnego);
}

}  // namespace
}  // namespace negauth::integration
