// negauth.dll as a host uses it: <windows.h> first, the public headers after it, the classes
// through the import library. Wine's security packages grant no credential and its logon
// accepts anything, so these tests prove that the library loads, calls the system and gives
// every block back; the statuses are whatever the machine's packages return. The same tests are
// also linked with the library's own objects instead of the DLL: only there can they read the
// library's block counter and acceptor credential, which the DLL does not export.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/BasicAuthenticator.h>
#include <negauth/BasicLogon.h>
#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/Errors.h>
#include <negauth/Initiator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include <negauth/StatusDetail.h>
#if !defined(NEGAUTH_SHARED)
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#endif

namespace {

// What the library holds, where this build can see it; a host of negauth.dll cannot.
void ExpectBlocksHeld([[maybe_unused]] long expected, [[maybe_unused]] const char* what = "") {
#if !defined(NEGAUTH_SHARED)
    EXPECT_EQ(negauth::g_allocationCounter, expected) << what;
#endif
}

void ExpectCredentialHeld([[maybe_unused]] bool held) {
#if !defined(NEGAUTH_SHARED)
    EXPECT_EQ(!negauth::IsHandleEmpty(negauth::g_credHandle), held);
#endif
}

#if defined(NEGAUTH_SHARED)
// An exported function's name as mingw-w64 decorates it.
constexpr char kInitializeSymbol[] =
    "_ZN7negauth22NegotiateAuthenticator23InitializeAuthenticatorEv";

std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(module, path.data(), MAX_PATH));
    return path;
}

DWORD WINAPI DoNothing(LPVOID) {
    return 0;
}

// A second instance of the DLL, from a copy under another name, so that its entry point meets a
// process attach, a thread attach and detach, and a process detach while this test watches.
TEST(NegauthDll, ItsEntryPointAcceptsEveryNotification) {
    const HMODULE imported = ::GetModuleHandleW(L"negauth.dll");
    ASSERT_NE(imported, nullptr) << "the import library did not load negauth.dll";

    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring copy = std::wstring(folder) + L"negauth-copy-" +
                              std::to_wstring(::GetCurrentProcessId()) + L".dll";
    ASSERT_TRUE(::CopyFileW(ModulePath(imported).c_str(), copy.c_str(), FALSE));

    const HMODULE second = ::LoadLibraryW(copy.c_str());
    EXPECT_NE(second, nullptr) << "process attach failed: " << ::GetLastError();
    if (second != nullptr) {
        EXPECT_NE(second, imported);
        EXPECT_NE(::GetProcAddress(second, kInitializeSymbol), nullptr)
            << "the copy exports the classes under their own names";

        const HANDLE thread = ::CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        ::CloseHandle(thread);

        EXPECT_TRUE(::FreeLibrary(second));
    }
    EXPECT_TRUE(::DeleteFileW(copy.c_str()));
}
#endif

// Standard strings and vectors made in the DLL are freed here, and an error it raises is caught
// here: both need the one shared C++ runtime.
TEST(NegauthDll, ValuesAndErrorsCrossTheBoundary) {
    const std::vector<std::uint8_t> bytes{0x60, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
    const std::u16string text = negauth::EncodeBase64(bytes);
    EXPECT_EQ(text, u"YAYrBgEFBQI=");
    EXPECT_EQ(negauth::DecodeBase64(text), bytes);
    EXPECT_THROW(negauth::DecodeBase64(u"YAY*"), negauth::FormatError);

    negauth::ChainedNegotiateAuthenticatorWrapper initiator(u"EXAMPLE", u"alice", u"secret");
    negauth::Text reply = u"kept";
    EXPECT_THROW(initiator.ProcessToken(u"YAY*", reply), negauth::FormatError);
    EXPECT_EQ(reply, u"kept");
    initiator.Dispose();
    ExpectBlocksHeld(0);
}

TEST(NegauthDll, InitializeAuthenticatorReportsTheServicesStatus) {
    const std::int32_t status = negauth::NegotiateAuthenticator::InitializeAuthenticator();
    std::printf("InitializeAuthenticator: 0x%08lX\n", static_cast<unsigned long>(status));
    ExpectCredentialHeld(status == SEC_E_OK);
    if (status == SEC_E_OK) {
        EXPECT_EQ(negauth::NegotiateAuthenticator::InitializeAuthenticator(), SEC_E_OK);
    } else {
        EXPECT_EQ(negauth::NegotiateAuthenticator::InitializeAuthenticator(), status)
            << "a failed acquisition is tried again";
    }
}

// A client's first token: an NTLM negotiate message, which the Negotiate package accepts bare.
std::vector<std::uint8_t> NtlmNegotiateMessage() {
    std::vector<std::uint8_t> message{'N', 'T', 'L', 'M', 'S',  'S',  'P',  0,
                                      1,   0,   0,   0,   0x07, 0x82, 0x08, 0xA2};
    message.resize(32, 0);
    return message;
}

TEST(NegauthDll, AnAcceptorLegGivesEveryBlockBack) {
    const bool credentialHeld =
        negauth::NegotiateAuthenticator::InitializeAuthenticator() == SEC_E_OK;
    ExpectBlocksHeld(0);
    {
        negauth::NegotiateAuthenticator acceptor;
        ExpectBlocksHeld(1, "the working buffer");
        const std::vector<std::uint8_t> token = NtlmNegotiateMessage();
        negauth::Text reply;
        negauth::Text user;
        negauth::Text domain;
        const std::int32_t status = acceptor.ProcessAuthInfo(token, reply, user, domain);
        std::printf("ProcessAuthInfo: 0x%08lX\n", static_cast<unsigned long>(status));
        if (!credentialHeld) {
            EXPECT_EQ(status, negauth::NEGAUTH_E_NO_CREDENTIAL);
        } else if (status == SEC_I_CONTINUE_NEEDED) {
            ASSERT_TRUE(reply.has_value());
            EXPECT_FALSE(reply->empty());
        }
        acceptor.Dispose();
        ExpectBlocksHeld(0);
        EXPECT_EQ(acceptor.hToken, nullptr);
    }
    ExpectBlocksHeld(0);
}

bool Continues(std::int32_t status) {
    return status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

// The initiator and the acceptor talk to each other in this process until either stops: on
// Windows with the thread's own identity that is a complete loopback logon; under Wine the
// initiator's credential is refused at once.
TEST(NegauthDll, AnExchangeBetweenInitiatorAndAcceptorGivesEveryBlockBack) {
    negauth::NegotiateAuthenticator::InitializeAuthenticator();
    struct Identity {
        const char* name;
        negauth::Text domain, user, password;
    };
    const Identity identities[] = {
        {"the thread's own", std::nullopt, std::nullopt, std::nullopt},
        {"an explicit one", u"EXAMPLE", u"alice", u"not the password"},
    };
    for (const Identity& identity : identities) {
        SCOPED_TRACE(identity.name);
        ExpectBlocksHeld(0);
        {
            negauth::ChainedNegotiateAuthenticatorWrapper initiator(identity.domain, identity.user,
                                                                    identity.password);
            negauth::NegotiateAuthenticator acceptor;
            ExpectBlocksHeld(3, "two working buffers, one credential");

            negauth::Text toServer;
            negauth::Text toClient;
            negauth::Text user;
            negauth::Text domain;
            std::int32_t client = initiator.ProcessToken(std::nullopt, toServer);
            std::int32_t server = SEC_I_CONTINUE_NEEDED;
            int legs = 0;
            for (; legs < 8 && Continues(client) && server == SEC_I_CONTINUE_NEEDED; ++legs) {
                ASSERT_TRUE(toServer.has_value());
                server = acceptor.ProcessAuthInfo(negauth::DecodeBase64(*toServer), toClient, user,
                                                  domain);
                if (server == SEC_I_CONTINUE_NEEDED) {
                    client = initiator.ProcessToken(toClient, toServer);
                }
            }
            std::printf("%s identity: ProcessToken 0x%08lX", identity.name,
                        static_cast<unsigned long>(client));
            if (legs > 0) {
                std::printf(", ProcessAuthInfo 0x%08lX after %d legs",
                            static_cast<unsigned long>(server), legs);
            }
            std::printf("\n");
            if (legs > 0 && server == SEC_E_OK) {
                EXPECT_NE(acceptor.hToken, nullptr);
                EXPECT_TRUE(user.has_value() && !user->empty());
            }

            initiator.Dispose();
            acceptor.Dispose();
            ExpectBlocksHeld(0);
            EXPECT_EQ(acceptor.hToken, nullptr);
        }
        ExpectBlocksHeld(0);
    }
}

// Wine's logon accepts any user name and password with a stand-in token, so there this shows
// only that the logon is called and its token closed; Windows refuses the made-up account.
TEST(NegauthDll, ABasicCheckAsksTheSystemsLogon) {
    negauth::BasicAuthenticator basic;
    std::int32_t lastError = 0;
    const std::int32_t result =
        basic.ProcessAuthInfo(u"EXAMPLE", u"alice", u"not the password", lastError);
    std::printf("Basic check: %ld, last error %ld\n", static_cast<long>(result),
                static_cast<long>(lastError));
    if (result == 1) {
        EXPECT_NE(basic.hToken, nullptr);
        EXPECT_EQ(lastError, negauth::NEGAUTH_BASIC_NO_ERROR);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(basic.hToken, nullptr);
        EXPECT_GT(lastError, 0) << "the logon's own error code";
    }
    basic.Dispose();
    EXPECT_EQ(basic.hToken, nullptr);

    EXPECT_EQ(basic.ProcessAuthInfo(u"EXAMPLE", u"alice", std::nullopt, lastError), 0);
    EXPECT_EQ(lastError, negauth::NEGAUTH_BASIC_ABANDONED);
}

std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (const char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// The outbound initiator with a target, as a host builds it: whatever the machine's package
// answers, the detail describes that answer, and the negotiated package is asked for through
// the DLL.
TEST(NegauthDll, AnInitiatorWithATargetDescribesItsFirstLeg) {
    ExpectBlocksHeld(0);
    {
        negauth::ChainedNegotiateAuthenticatorWrapper initiator(
            u"EXAMPLE", u"alice", u"not the password", u"HTTP@upstream.example.com");
        negauth::Text toServer;
        const std::int32_t status = initiator.ProcessToken(std::nullopt, toServer);
        const negauth::StatusDetail detail = initiator.LastStatusDetail();
        std::printf("%s\n", Narrow(negauth::Describe(detail)).c_str());
        EXPECT_EQ(detail.status, status);
        EXPECT_EQ(detail.source, negauth::NativeSource::Sspi);
        EXPECT_EQ(detail.sspiStatus, status);
        EXPECT_EQ(detail.category == negauth::StatusCategory::None, Continues(status));
        const negauth::Text package = initiator.NegotiatedPackage();
        std::printf("negotiated package: %s\n", package ? Narrow(*package).c_str() : "(none)");
        if (!Continues(status)) {
            EXPECT_EQ(package, std::nullopt);
        }
        initiator.Dispose();
    }
    ExpectBlocksHeld(0);

    negauth::BasicAuthenticator basic;
    std::int32_t lastError = 0;
    const std::int32_t result =
        basic.ProcessAuthInfo(u"EXAMPLE", u"alice", u"not the password", lastError);
    const negauth::StatusDetail detail = basic.LastStatusDetail();
    EXPECT_EQ(detail.status, result);
    EXPECT_EQ(detail.source, negauth::NativeSource::Win32);
    EXPECT_EQ(detail.win32Error, result == 1 ? 0 : lastError);
    basic.Dispose();
}

// The UTF-8 classes through the DLL: the initiator's channel bindings buffer reaches the
// system's packages, which answer as they do; a text that is not UTF-8 reaches nothing; a Basic
// logon's token is held and closed. (The extended identity record of a mechanism limit is not
// tried here: Wine 8's Kerberos package reads any pAuthData as the plain identity record and
// faults on the extended one, which Windows documents and reads by its version.)
TEST(NegauthDll, TheUtf8ClassesReachTheSystemWithTheirRecords) {
    ExpectBlocksHeld(0);
    {
        negauth::InitiatorOptions options;
        options.target = "HTTP@upstream.example.com";
        options.channelBindings = {'t', 'l', 's', '-', 'u', 'n', 'i', 'q', 'u', 'e', ':', 1};
        negauth::Initiator initiator("EXAMPLE", "alice", "not the password", options);
        const negauth::Result first = initiator.Step();
        std::printf("%s\n", negauth::Describe(first).c_str());
        EXPECT_EQ(first.detail.source, negauth::NativeSource::Sspi);
        EXPECT_EQ(first.detail.sspiStatus, first.nativeStatus);
        EXPECT_EQ(first.replyToken.empty(), !first.ContinueNeeded());

        negauth::Initiator invalid("EXAMPLE", "alice\xC3", "x", options);
        EXPECT_EQ(invalid.Step().status, negauth::Status::InvalidText);
    }
    ExpectBlocksHeld(0);

    negauth::BasicLogon logon;
    const negauth::Result checked = logon.Check("EXAMPLE", "alice", "not the password");
    EXPECT_EQ(checked.Succeeded(), logon.Token() != nullptr) << negauth::Describe(checked);
    EXPECT_EQ(logon.Check("EXAMPLE", "alice", "\xFF").status, negauth::Status::InvalidText);
}

}  // namespace
