// The Basic check's status detail over real PAM: the category of each answer, PAM's own result
// and message beside the error code, and never the password.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <negauth/BasicAuthenticator.h>
#include <negauth/StatusDetail.h>
#include "harness/Tokens.h"
#include "tests/integration/support/DetailTexts.h"
#include "tests/integration/support/PamEnvironment.h"

namespace negauth::integration {
namespace {

using harness::PamService;
using harness::PamUser;
using harness::Utf16;

// Both registrations happen during static initialisation, ahead of main, and are wanted for that
// effect alone.
const bool kPamForDetails = PamEnvironment::Register();
const bool kDetailTexts = DetailTexts::Register();

// One row of the table: the account and whether its real password is sent, then the category, PAM
// result and message fragment expected back.
struct Answer {
    const char* label;
    PamUser user;
    bool rightPassword;
    StatusCategory category;
    int pamResult;
    const char* named;  // in PAM's message
};

// GoogleTest finds this through the argument's namespace and prints the label instead of the
// struct's raw bytes.
void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.label;
}

class BasicDetailTest : public ::testing::TestWithParam<Answer> {};

TEST_P(BasicDetailTest, ReadsPamsAnswer) {
    const Answer& answer = GetParam();
    // The prefix makes the wrong password four characters longer than the real one, so the two can
    // never match.
    const std::u16string password =
        answer.rightPassword ? Utf16(answer.user.password) : u"not " + Utf16(answer.user.password);
    // The password as sent, right or wrong, is handed over before the check runs, and the
    // resulting detail follows after it.
    DetailTexts::Secret(password);
    BasicAuthenticator basic;
    std::int32_t lastError = 0;
    const std::int32_t result =
        basic.ProcessAuthInfo(u"", Utf16(answer.user.name), password, lastError);
    const StatusDetail detail = basic.LastStatusDetail();
    DetailTexts::Keep(detail);
    const std::u16string line = Describe(detail);
    // Each UTF-16 unit is cut to one char, which preserves ASCII only.
    std::printf("%-20s %s\n", answer.label, std::string(line.begin(), line.end()).c_str());
    EXPECT_EQ(detail.status, result);
    EXPECT_EQ(detail.category, answer.category);
    EXPECT_EQ(detail.source, NativeSource::Pam);
    EXPECT_EQ(detail.pamResult, answer.pamResult);
    // A result of 1 means accepted, and the detail must then carry no error. Otherwise it repeats
    // the code returned through lastError.
    EXPECT_EQ(detail.win32Error, result == 1 ? 0 : lastError);
    EXPECT_NE(std::string(detail.message.begin(), detail.message.end()).find(answer.named),
              std::string::npos);
    basic.Dispose();
}

// Results 7, 11 and 13 all count as a denied logon, while 9 means no authority answered. The last
// three rows send the right password, so the refusal comes from the account or service. Labels
// become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Pam, BasicDetailTest,
    ::testing::Values(Answer{"Accepted", PamService::kCarol, true, StatusCategory::None, 0, ""},
                      Answer{"WrongPassword", PamService::kCarol, false,
                             StatusCategory::LogonDenied, 7, "Authentication failure"},
                      Answer{"AccountExpired", PamService::kErin, true, StatusCategory::LogonDenied,
                             13, "expired"},
                      Answer{"LockedOut", PamService::kHeidi, true, StatusCategory::LogonDenied, 11,
                             "retries"},
                      Answer{"ServiceUnreachable", PamService::kIvan, true,
                             StatusCategory::NoAuthorityReachable, 9, "cannot retrieve"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace negauth::integration
