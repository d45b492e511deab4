// BasicAuthenticator over PAM, and the backend's LogonUserW under it: the service "negauth"
// served by pam_wrapper with pam_matrix and the scripted test module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <negauth/BasicAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "harness/Tokens.h"
#include "platform/Platform.h"
#include "platform/posix/NativeStatus.h"
#include "tests/integration/support/PamEnvironment.h"
#include "tests/integration/support/SeamCalls.h"

namespace negauth::integration {
namespace {

using harness::PamService;
using harness::Utf16;

// The call is made for its effect while namespace-scope objects are initialized, before a test
// body runs. The tests below then reach the registered service through PamEnvironment::Service().
const bool kPam = PamEnvironment::Register();

// This machine's name as a local account's domain.
std::u16string LocalDomain() {
    // The array starts zeroed and gethostname gets one byte less than its size, so the last byte
    // stays zero and the string is terminated even if a long name is cut.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string name(host);
    // Keeps the first label: "box.lan" becomes "box", and "BOX" after the loop. Without a dot,
    // find returns npos and substr keeps the whole name.
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char may hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return Utf16(name);
}

// Reads the token's user SID and looks up its account. The token stays open and remains the
// caller's. If the query fails, the result is a default Account, and a lookup error is dropped, so
// a failure shows up only in the caller's comparison of name and domain.
Account AccountOf(HANDLE token) {
    Account account;
    DWORD error = 0;
    DWORD length = 0;
    // With no buffer this call can only report the needed length, so its result is ignored.
    GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    // Elements of pointer type align the buffer for TOKEN_USER, which holds a pointer. The
    // division rounds down, so one element is added: with 8-byte pointers, 44 bytes give 5 + 1
    // elements, or 48 bytes.
    std::vector<void*> buffer(length / sizeof(void*) + 1);
    if (GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
        // The SID lies inside buffer, so its bytes are copied out while buffer is still alive.
        const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const auto* bytes = static_cast<const std::uint8_t*>(sid);
        LookupAccount(Bytes(bytes, bytes + GetLengthSid(sid)), account, error);
    }
    return account;
}

// One row of the table below: the three inputs to ProcessAuthInfo and the result and lastError it
// must give. An absent Text stands for a null argument, which is distinct from an empty string.
struct Check {
    const char* label;
    Text domain;
    Text user;
    Text password;
    std::int32_t result;
    std::int32_t lastError;
};

// Parameters print as their label in GoogleTest's messages.
void PrintTo(const Check& param, std::ostream* out) {
    *out << param.label;
}

class BasicCheckTest : public ::testing::TestWithParam<Check> {};

// What a host sees for each kind of answer, and the token of an accepted check.
TEST_P(BasicCheckTest, ReportsTheLogonsAnswer) {
    const Check& check = GetParam();
    BasicAuthenticator basic;
    // No row expects 12345, so a call that leaves lastError unwritten fails the comparison below.
    std::int32_t lastError = 12345;
    EXPECT_EQ(basic.ProcessAuthInfo(check.domain, check.user, check.password, lastError),
              check.result)
        << platform::posix::GetLastNativeStatus().message;
    EXPECT_EQ(lastError, check.lastError) << platform::posix::GetLastNativeStatus().message;
    // Checked in both directions: an accepted logon must leave a token, and a refused one must
    // leave none.
    EXPECT_EQ(basic.hToken != nullptr, check.result == 1);
    basic.Dispose();
}

const Text kNone = std::nullopt;
Text U(const std::string& text) {
    return Utf16(text);
}

// WrongPassword, UnknownUser and OneTimeCodeRefused share 1326, so the error does not tell a
// caller whether the user exists. The other refusals each have a code of their own. GoogleTest
// builds test names from the labels, so these must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Pam, BasicCheckTest,
    ::testing::Values(Check{"Accepted", u"", U(PamService::kCarol.name),
                            U(PamService::kCarol.password), 1, NEGAUTH_BASIC_NO_ERROR},
                      Check{"AcceptedBeyondTheBmp", kNone, U(PamService::kNonBmp.name),
                            U(PamService::kNonBmp.password), 1, NEGAUTH_BASIC_NO_ERROR},
                      Check{"WrongPassword", u"", U(PamService::kCarol.name), u"wrong", 0, 1326},
                      Check{"UnknownUser", u"", u"nobody", u"whatever", 0, 1326},
                      Check{"RefusedByAccountManagement", u"", U(PamService::kDave.name),
                            U(PamService::kDave.password), 0, 1327},
                      Check{"AccountExpired", u"", U(PamService::kErin.name),
                            U(PamService::kErin.password), 0, 1793},
                      Check{"PasswordExpired", u"", U(PamService::kFrank.name),
                            U(PamService::kFrank.password), 0, 1330},
                      Check{"PasswordMustChange", u"", U(PamService::kGrace.name),
                            U(PamService::kGrace.password), 0, 1907},
                      Check{"LockedOut", u"", U(PamService::kHeidi.name),
                            U(PamService::kHeidi.password), 0, 1909},
                      Check{"ServiceFailure", u"", U(PamService::kIvan.name),
                            U(PamService::kIvan.password), 0, 1311},
                      Check{"OneTimeCodeRefused", u"", U(PamService::kJudy.name),
                            U(PamService::kJudy.password), 0, 1326}),
    [](const auto& info) { return std::string(info.param.label); });

// Neither an empty password nor an empty user name reaches PAM: the first is refused by the
// class, the second by the backend, before any PAM transaction (the trace shows none) and so
// before any prompt for a user name.
TEST(BasicCheck, EmptyCredentialsNeverReachPam) {
    // Earlier tests may already have left entries, so the trace is compared with this snapshot,
    // not with an empty string.
    const std::string before = PamEnvironment::Service().Trace();
    BasicAuthenticator basic;
    std::int32_t lastError = 0;
    EXPECT_EQ(basic.ProcessAuthInfo(u"", U(PamService::kCarol.name), u"", lastError), 0);
    // The two refusals differ: an empty password gives result 0 with no error, an empty user name
    // gives 0 with 1326.
    EXPECT_EQ(lastError, NEGAUTH_BASIC_NO_ERROR);
    EXPECT_EQ(basic.ProcessAuthInfo(u"", u"", U(PamService::kCarol.password), lastError), 0);
    EXPECT_EQ(lastError, 1326);
    EXPECT_EQ(basic.hToken, nullptr);
    EXPECT_EQ(PamEnvironment::Service().Trace(), before);
}

TEST(BasicCheck, AOneTimeCodePromptIsRefusedNotAnsweredWithThePassword) {
    BasicAuthenticator basic;
    std::int32_t lastError = 0;
    EXPECT_EQ(basic.ProcessAuthInfo(u"", U(PamService::kJudy.name), U(PamService::kJudy.password),
                                    lastError),
              0);
    // Result 0 would fit a wrong password too. The trace shows that the code prompt was reached
    // and refused, and that no code was answered.
    const std::string trace = PamEnvironment::Service().Trace();
    EXPECT_NE(trace.find("code-refused judy"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("code-answered"), std::string::npos) << trace;
}

// The token names the account: a local one with this machine's name as its domain, a
// domain-qualified one as "user@DOMAIN" to PAM and with its domain in the token.
TEST(BasicCheck, TheTokenCarriesTheAccount) {
    BasicAuthenticator local;
    std::int32_t lastError = 0;
    ASSERT_EQ(local.ProcessAuthInfo(kNone, U(PamService::kCarol.name),
                                    U(PamService::kCarol.password), lastError),
              1);
    Account account = AccountOf(local.hToken);
    EXPECT_EQ(account.name, u"carol");
    EXPECT_EQ(account.domain, LocalDomain());

    BasicAuthenticator qualified;
    ASSERT_EQ(qualified.ProcessAuthInfo(u"EXAMPLE", u"kim",
                                        U(PamService::kDomainQualified.password), lastError),
              1)
        << lastError;
    account = AccountOf(qualified.hToken);
    EXPECT_EQ(account.name, u"kim");
    EXPECT_EQ(account.domain, u"EXAMPLE");
    // The handle's value is copied first, because the check after Dispose must not depend on what
    // the member then holds.
    const HANDLE token = qualified.hToken;
    qualified.Dispose();
    EXPECT_FALSE(CloseHandle(token)) << "Dispose closed the token";
}

// Each call spoils one argument: the logon type, then the password, then the token pointer.
// GetLastError is read straight after a call, before another can replace it.
TEST(LogonUserW, OnlyANetworkLogonWithCredentialsExists) {
    HANDLE token = nullptr;
    constexpr DWORD kInteractive = 2;
    EXPECT_FALSE(LogonUserW(u"carol", u"", u"carol-Passw0rd", kInteractive,
                            LOGON32_PROVIDER_DEFAULT, &token));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LogonUserW(u"carol", u"", nullptr, LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                            &token));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LogonUserW(u"carol", u"", u"carol-Passw0rd", LOGON32_LOGON_NETWORK,
                            LOGON32_PROVIDER_DEFAULT, nullptr));
    // The first two calls were given the address of token, so this shows that their failures left
    // it null.
    EXPECT_EQ(token, nullptr);
}

}  // namespace
}  // namespace negauth::integration
