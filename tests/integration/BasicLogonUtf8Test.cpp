// BasicLogon, the UTF-8 check, over PAM: the same service as the class's tests, with the texts a
// host takes from a Basic header, well-formed or not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <negauth/Base64.h>
#include <negauth/BasicLogon.h>
#include <negauth/SecurityStatus.h>
#include "tests/integration/support/PamEnvironment.h"

namespace negauth::integration {
namespace {

using harness::PamService;

// Checks that BasicLogon answers UTF-8 credentials with one Status, a native status and, on
// success only, a token. Each case runs a single Check on a new BasicLogon, and the trace taken
// beforehand shows whether a text that should be stopped got through to PAM. The last test starts
// one step earlier, with the Base64 text of a header that BasicCredentials::FromHeader has to
// decode.
const bool kPam = PamEnvironment::Register();

// The strings may hold NUL bytes and ill-formed sequences, so they are std::string and not C
// strings. A false reachesPam is verified against the trace; a true one is not checked.
struct Utf8Check {
    const char* label;
    std::string user;
    std::string password;
    Status status;
    std::int32_t nativeStatus;
    bool reachesPam;
};

void PrintTo(const Utf8Check& param, std::ostream* out) {
    *out << param.label;
}

class BasicLogonUtf8Test : public ::testing::TestWithParam<Utf8Check> {};

TEST_P(BasicLogonUtf8Test, AnswersOneStatusAndKeepsIllFormedTextsFromPam) {
    const Utf8Check& check = GetParam();
    const std::string before = PamEnvironment::Service().Trace();
    BasicLogon logon;
    const Result result = logon.Check("", check.user, check.password);
    EXPECT_EQ(result.status, check.status) << Describe(result);
    EXPECT_EQ(result.nativeStatus, check.nativeStatus);
    // A token exists exactly when the status is Ok, so every refusal, early or late, must leave it
    // null.
    EXPECT_EQ(logon.Token() != nullptr, check.status == Status::Ok);
    if (check.status == Status::Ok) {
        EXPECT_EQ(result.user, check.user);
    }
    if (!check.reachesPam) {
        EXPECT_EQ(PamEnvironment::Service().Trace(), before) << "no PAM transaction";
    }
}

// The byte FF occurs nowhere in UTF-8, and C0 80 is an overlong form of NUL. The texts with a real
// NUL are built with an explicit length, since a plain literal would end at that NUL and add
// nothing. They matter because a check that stopped at the NUL would see carol's right name and
// password and accept them.
INSTANTIATE_TEST_SUITE_P(
    Pam, BasicLogonUtf8Test,
    ::testing::Values(
        Utf8Check{"Accepted", PamService::kCarol.name, PamService::kCarol.password, Status::Ok,
                  NEGAUTH_BASIC_NO_ERROR, true},
        Utf8Check{"AcceptedBeyondTheBmp", PamService::kNonBmp.name, PamService::kNonBmp.password,
                  Status::Ok, NEGAUTH_BASIC_NO_ERROR, true},
        Utf8Check{"WrongPassword", PamService::kCarol.name, "wrong", Status::LogonRefused, 1326,
                  true},
        Utf8Check{"PasswordExpired", PamService::kFrank.name, PamService::kFrank.password,
                  Status::LogonRefused, 1330, true},
        Utf8Check{"PasswordNotUtf8", PamService::kCarol.name, PamService::kCarol.password + "\xFF",
                  Status::InvalidText, 0, false},
        Utf8Check{"UserNotUtf8", "carol\xC0\x80", PamService::kCarol.password, Status::InvalidText,
                  0, false},
        Utf8Check{"NulAfterTheRightPassword", PamService::kCarol.name,
                  PamService::kCarol.password + std::string("\0extra", 6), Status::InvalidText,
                  NEGAUTH_BASIC_ABANDONED, false},
        Utf8Check{"NulAfterTheUserName", PamService::kCarol.name + std::string("\0x", 2),
                  PamService::kCarol.password, Status::InvalidText, NEGAUTH_BASIC_ABANDONED, false},
        Utf8Check{"EmptyPassword", PamService::kCarol.name, "", Status::EmptyPassword,
                  NEGAUTH_BASIC_NO_ERROR, false}),
    [](const auto& info) { return std::string(info.param.label); });

// What a host does with "Authorization: Basic ...": decode, then check.
TEST(BasicLogonUtf8, AHeadersCredentialsAreChecked) {
    const std::string credentials = PamService::kNonBmp.name + ":" + PamService::kNonBmp.password;
    // The encoder takes bytes, hence the cast, and gives UTF-16. Base64 is plain ASCII, so copying
    // the units one by one into a narrow string below loses nothing, even though the name inside
    // lies beyond the BMP.
    const std::u16string header = EncodeBase64(
        {reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size()});
    BasicLogon logon;
    const Result result =
        logon.Check(BasicCredentials::FromHeader(std::string(header.begin(), header.end())));
    EXPECT_EQ(result.status, Status::Ok) << Describe(result);
    EXPECT_EQ(result.user, PamService::kNonBmp.name);
}

}  // namespace
}  // namespace negauth::integration
