// What the status-detail and Kerberos-target tests share: every detail they see is kept for the
// end-of-program search for secrets and token pieces (DetailTexts) and shown in the output, and
// one fixture drives an acceptor leg or an initiator step with the detail seen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/StatusDetail.h>
#include <negauth/Text.h>
#include "harness/TestRealm.h"

namespace negauth::integration {

// ASCII of a UTF-16 text, '?' for the rest.
std::string Narrow(const std::u16string& text);

// A detail the host would see: kept for the search at the end, shown in the test's output.
StatusDetail Seen(const char* who, const StatusDetail& detail);

// A token's bytes, kept as a token no detail may contain a piece of.
std::vector<std::uint8_t> Kept(const Text& token);

// A user's password as the classes take it, kept as a secret no detail may contain.
std::u16string Password(const harness::RealmUser& user);

// The acceptor's service, as the initiator names its target.
extern const Text kTarget;

// Starts the process's acceptor credential once per suite, makes the KDC itself refuse a wrong
// password of bob's, and checks after each test that no block is still counted.
class DetailTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    void TearDown() override;

    // One acceptor leg with `token`, its detail seen.
    std::int32_t Accept(NegotiateAuthenticator& acceptor, const std::vector<std::uint8_t>& token);
    // One initiator step with `serverToken`, its detail seen.
    std::int32_t Initiate(ChainedNegotiateAuthenticator& initiator, const Text& serverToken);

    Text token;
    Text reply;
    Text user;
    Text domain;
};

}  // namespace negauth::integration
