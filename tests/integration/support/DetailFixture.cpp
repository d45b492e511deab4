#include "tests/integration/support/DetailFixture.h"

#include <cstdio>
#include <span>

#include "auth/classes/LocalMemory.h"
#include "harness/Process.h"
#include "harness/Tokens.h"
#include "tests/integration/support/DetailTexts.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {

const Text kTarget = u"HTTP@localhost";

std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (const char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

StatusDetail Seen(const char* who, const StatusDetail& detail) {
    DetailTexts::Keep(detail);
    std::printf("%s: %s\n", who, Narrow(Describe(detail)).c_str());
    return detail;
}

std::vector<std::uint8_t> Kept(const Text& token) {
    std::vector<std::uint8_t> bytes = harness::FromBase64(token);
    DetailTexts::Token(bytes);
    return bytes;
}

std::u16string Password(const harness::RealmUser& user) {
    const std::u16string password = harness::Utf16(user.password);
    DetailTexts::Secret(password);
    return password;
}

void DetailTest::SetUpTestSuite() {
    ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
    // So that the KDC itself refuses a wrong password of bob's.
    const harness::ProcessResult modified =
        RealmEnvironment::Realm().Kadmin("modprinc +requires_preauth bob\n");
    ASSERT_EQ(modified.exitCode, 0) << modified.output;
}

void DetailTest::TearDown() {
    EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted";
}

std::int32_t DetailTest::Accept(NegotiateAuthenticator& acceptor,
                                const std::vector<std::uint8_t>& token) {
    const std::int32_t status =
        acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    Seen("acceptor", acceptor.LastStatusDetail());
    return status;
}

std::int32_t DetailTest::Initiate(ChainedNegotiateAuthenticator& initiator,
                                  const Text& serverToken) {
    const std::int32_t status = initiator.ProcessToken(serverToken, token);
    Seen("initiator", initiator.LastStatusDetail());
    return status;
}

}  // namespace negauth::integration
