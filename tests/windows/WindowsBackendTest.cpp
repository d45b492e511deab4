// The Windows backend against the system it forwards to. The seam's records are read and written
// by the system here, so a layout that only compiled would show; statuses that depend on the
// machine's security configuration are accepted as they come, failures included.
//
// The seam is declared before <windows.h>, as in the backend itself, since winnt.h maps the
// Interlocked names to compiler intrinsics; here they name the seam's functions again.
#include "platform/Platform.h"

#include <windows.h>
#undef InterlockedIncrement
#undef InterlockedDecrement

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace negauth::platform {
namespace {

class ProcessToken {
public:
    ProcessToken() { ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &handle); }
    ~ProcessToken() {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
    ProcessToken(const ProcessToken&) = delete;
    ProcessToken& operator=(const ProcessToken&) = delete;
    ::HANDLE handle = nullptr;
};

// The identity protocol that the acceptor follows on a completed context's token, on this
// process's own token: the user's names must be those the system reports for the process.
TEST(WindowsBackend, ReadsATokensUserThroughTheSeamsRecords) {
    ProcessToken token;
    ASSERT_NE(token.handle, nullptr);

    DWORD length = 0;
    EXPECT_FALSE(GetTokenInformation(token.handle, TokenUser, nullptr, 0, &length));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GE(length, sizeof(TOKEN_USER));
    std::vector<void*> buffer((length + sizeof(void*) - 1) / sizeof(void*));
    ASSERT_TRUE(GetTokenInformation(token.handle, TokenUser, buffer.data(), length, &length));
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;

    ASSERT_TRUE(IsValidSid(sid));
    ASSERT_EQ(GetLengthSid(sid), ::GetLengthSid(sid));
    ASSERT_LE(GetLengthSid(sid), static_cast<DWORD>(SECURITY_MAX_SID_SIZE));
    alignas(void*) std::uint8_t store[SECURITY_MAX_SID_SIZE] = {};
    ASSERT_TRUE(CopySid(sizeof store, store, sid));
    EXPECT_TRUE(::EqualSid(store, sid));

    std::u16string name(64, u'\0');
    std::u16string domain(64, u'\0');
    DWORD nameLength = 64;
    DWORD domainLength = 64;
    SID_NAME_USE use{};
    ASSERT_TRUE(LookupAccountSidW(u"", store, name.data(), &nameLength, domain.data(),
                                  &domainLength, &use));
    name.resize(nameLength);
    domain.resize(domainLength);
    EXPECT_EQ(use, SidTypeUser);

    wchar_t expected[256] = {};
    ::DWORD expectedLength = 256;
    ASSERT_TRUE(::GetUserNameW(expected, &expectedLength));
    EXPECT_EQ(name, std::u16string(reinterpret_cast<const char16_t*>(expected)));
    EXPECT_FALSE(domain.empty());
}

TEST(WindowsBackend, KernelCallsReachTheSystem) {
    void* block = LocalAlloc(LPTR, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(LocalSize(block), 100u);
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 100), std::vector<std::uint8_t>(100, 0));
    EXPECT_EQ(LocalFree(block), nullptr);

    volatile LONG counter = 0;
    EXPECT_EQ(InterlockedIncrement(&counter), 1);
    EXPECT_EQ(InterlockedIncrement(&counter), 2);
    EXPECT_EQ(InterlockedDecrement(&counter), 1);

    SetLastError(ERROR_NONE_MAPPED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(::GetLastError(), static_cast<::DWORD>(ERROR_NONE_MAPPED));

    ::HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(CloseHandle(event));
}

// Without a credential the security calls must fail cleanly and leave the caller's handles
// empty; with one (where the machine grants it) it must be released again.
TEST(WindowsBackend, SecurityCallsReportTheirStatus) {
    CredHandle credential{};
    TimeStamp expiry{};
    const SECURITY_STATUS acquired =
        AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_BOTH, nullptr, nullptr,
                                  nullptr, nullptr, &credential, &expiry);
    std::printf("Negotiate credential: 0x%08lX\n", static_cast<unsigned long>(acquired));
    if (acquired == SEC_E_OK) {
        EXPECT_FALSE(credential.dwLower == 0 && credential.dwUpper == 0);
        EXPECT_EQ(FreeCredentialsHandle(&credential), SEC_E_OK);
    } else {
        EXPECT_TRUE(credential.dwLower == 0 && credential.dwUpper == 0);
    }

    CredHandle none{};
    CtxtHandle context{};
    std::uint8_t token[64] = {};
    SecBuffer inputBuffer{sizeof token, SECBUFFER_TOKEN, token};
    SecBuffer outputBuffer{sizeof token, SECBUFFER_TOKEN, token};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &inputBuffer};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    EXPECT_EQ(AcceptSecurityContext(&none, nullptr, &input, 0, SECURITY_NATIVE_DREP, &context,
                                    &output, &attributes, &expiry),
              SEC_E_INVALID_HANDLE);
    SecBuffer allocated{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outbound{SECBUFFER_VERSION, 1, &allocated};
    EXPECT_EQ(InitializeSecurityContextW(
                  &none, nullptr, nullptr,
                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION | ISC_REQ_MUTUAL_AUTH, 0,
                  SECURITY_NATIVE_DREP, nullptr, 0, &context, &outbound, &attributes, &expiry),
              SEC_E_INVALID_HANDLE);
    EXPECT_TRUE(context.dwLower == 0 && context.dwUpper == 0);
    EXPECT_EQ(allocated.pvBuffer, nullptr);
    EXPECT_EQ(DeleteSecurityContext(&context), SEC_E_INVALID_HANDLE);
    EXPECT_EQ(CompleteAuthToken(&context, &output), SEC_E_INVALID_HANDLE);
    HANDLE contextToken = nullptr;
    EXPECT_NE(QuerySecurityContextToken(&context, &contextToken), SEC_E_OK);
    EXPECT_EQ(contextToken, nullptr);
}

// A plain identity record begins with its user name's pointer, which may be any address: here
// 0x4E410100, which the library's own record once began with. The record must reach the system
// as the plain record it is, answered as the same identity elsewhere is answered.
TEST(WindowsBackend, APlainRecordIsNeverTakenForTheLibrarysRecord) {
    constexpr std::uintptr_t kAddress = 0x4E410100;
    void* const region = ::VirtualAlloc(reinterpret_cast<void*>(kAddress & ~std::uintptr_t{0xFFFF}),
                                        0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(region, nullptr) << "the address is taken: " << ::GetLastError();
    const std::u16string user = u"alice";
    auto* const placed = reinterpret_cast<WCHAR*>(kAddress);
    std::memcpy(placed, user.c_str(), (user.size() + 1) * sizeof(WCHAR));
    std::u16string elsewhere = user;
    std::u16string domain = u"TEST.LOCAL";
    std::u16string password = u"not-alices-password";

    const auto acquire = [&](WCHAR* name, bool withPassword) {
        SEC_WINNT_AUTH_IDENTITY_W identity{name,
                                           static_cast<ULONG>(user.size()),
                                           domain.data(),
                                           static_cast<ULONG>(domain.size()),
                                           withPassword ? password.data() : nullptr,
                                           withPassword ? static_cast<ULONG>(password.size()) : 0,
                                           SEC_WINNT_AUTH_IDENTITY_UNICODE};
        std::uint32_t first = 0;
        std::memcpy(&first, &identity, sizeof first);
        EXPECT_TRUE(name != placed || first == kAddress);
        CredHandle credential{};
        TimeStamp expiry{};
        const SECURITY_STATUS status =
            AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_OUTBOUND, nullptr,
                                      &identity, nullptr, nullptr, &credential, &expiry);
        if (status == SEC_E_OK) {
            FreeCredentialsHandle(&credential);
        }
        return status;
    };
    for (const bool withPassword : {true, false}) {
        SCOPED_TRACE(withPassword ? "with a password" : "without a password");
        const SECURITY_STATUS there = acquire(placed, withPassword);
        EXPECT_NE(there, SEC_E_UNSUPPORTED_FUNCTION) << "read as a record with a keytab";
        EXPECT_EQ(there, acquire(elsewhere.data(), withPassword));
    }
    ::VirtualFree(region, 0, MEM_RELEASE);
}

std::string Narrow(const WCHAR* text) {
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

// The detail of the thread's last deciding call: the status the system returned and its own
// text for it, read without disturbing the thread's last-error code; release calls leave it.
TEST(WindowsBackend, TheLastCallIsDescribedWithTheSystemsMessage) {
    CredHandle credential{};
    TimeStamp expiry{};
    const SECURITY_STATUS acquired =
        AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                  nullptr, nullptr, &credential, &expiry);
    if (acquired == SEC_E_OK) {
        FreeCredentialsHandle(&credential);
    }
    SetLastError(ERROR_NONE_MAPPED);
    NATIVE_STATUS_DETAIL detail{};
    GetLastStatusDetail(&detail);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(detail.Source, NATIVE_SOURCE_SSPI);
    EXPECT_EQ(detail.SecurityStatus, acquired);
    EXPECT_EQ(detail.Mechanism, NATIVE_MECHANISM_NONE) << "a credential has no mechanism yet";
    std::printf("acquisition 0x%08lX: \"%s\"\n", static_cast<unsigned long>(acquired),
                Narrow(detail.Message).c_str());

    // A status the system surely has a text for.
    CtxtHandle none{};
    SecBufferDesc output{SECBUFFER_VERSION, 0, nullptr};
    EXPECT_NE(CompleteAuthToken(&none, &output), SEC_E_OK);
    GetLastStatusDetail(&detail);
    EXPECT_NE(detail.SecurityStatus, SEC_E_OK);
    std::printf("completion 0x%08lX: \"%s\"\n", static_cast<unsigned long>(detail.SecurityStatus),
                Narrow(detail.Message).c_str());
    // Windows has a text for every security status; Wine's message table has none of them, and
    // then the message is empty rather than anything else.
    ::WCHAR system[512] = {};
    const ::DWORD systemLength =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<::DWORD>(detail.SecurityStatus), 0, system, 512, nullptr);
    if (systemLength == 0) {
        EXPECT_EQ(detail.Message[0], u'\0');
    } else {
        const std::u16string message(detail.Message);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(system), message.size()),
                  message);
        EXPECT_NE(message.back(), u'\n');
    }

    HANDLE token = nullptr;
    const BOOL accepted = LogonUserW(u"alice", u"EXAMPLE", u"not the password",
                                     LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token);
    const DWORD logonError = accepted ? 0 : GetLastError();
    GetLastStatusDetail(&detail);
    EXPECT_EQ(detail.Source, NATIVE_SOURCE_WIN32);
    EXPECT_EQ(detail.LogonError, logonError);
    if (accepted) {
        CloseHandle(token);
    }
    DeleteSecurityContext(&none);
    NATIVE_STATUS_DETAIL after{};
    GetLastStatusDetail(&after);
    EXPECT_EQ(after.Source, NATIVE_SOURCE_WIN32) << "a release is not a deciding call";
}

TEST(WindowsBackend, AContextsAttributesAreAskedOfTheSystem) {
    CtxtHandle none{};
    SecPkgContext_NegotiationInfoW negotiation{};
    EXPECT_NE(QueryContextAttributesW(&none, SECPKG_ATTR_NEGOTIATION_INFO, &negotiation), SEC_E_OK);
    EXPECT_EQ(negotiation.PackageInfo, nullptr);
}

}  // namespace
}  // namespace negauth::platform
