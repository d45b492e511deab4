// The C interface against the double: no exception leaves an entry point, whichever allocation
// fails, and every answer is a status with a result whose texts are there to read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <negauth/Base64.h>
#include <negauth/negauth.h>
#include "tests/unit/DoubleFixture.h"

namespace negauth::testing {
namespace {

class CApiTest : public DoubleTest {};

// A result as the interface promises it: texts never NULL and NUL-terminated at their length,
// and the category of memory that ran out where the status says so.
void ExpectReadable(const negauth_result* result) {
    // Fatal, so that the fields below are not read through a null pointer.
    ASSERT_NE(result, nullptr);
    for (const auto& [text, length] : {std::pair{result->reply_token, result->reply_token_length},
                                       std::pair{result->user, result->user_length},
                                       std::pair{result->domain, result->domain_length},
                                       std::pair{result->detail, result->detail_length},
                                       std::pair{result->message, result->message_length}}) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), length);
    }
    if (result->status == NEGAUTH_OUT_OF_MEMORY) {
        EXPECT_EQ(result->category, NEGAUTH_CATEGORY_OUT_OF_MEMORY) << result->detail;
    }
}

// One run of every kind of handle: an acceptor's completed Kerberos leg, an initiator given a
// server token before its first step, Basic checks that reach no logon. Answers whether every
// call succeeded as it does with memory enough.
bool RunEveryHandle(ScriptedPlatform& platform, const std::string& token) {
    // Turns false as soon as one call answers anything but its expected status. That is no test
    // failure in itself, because under an injected fault it is allowed; the caller judges it.
    bool whole = true;

    negauth_acceptor_options options = NEGAUTH_ACCEPTOR_OPTIONS_INIT;
    negauth_acceptor_config* config = nullptr;
    const std::int32_t created = negauth_acceptor_config_create(&options, &config);
    // A handle may exist even when creation did not succeed, and its result must then be readable.
    // Only when there is no handle at all does the status have to be out of memory.
    if (config != nullptr) {
        ExpectReadable(negauth_acceptor_config_result(config));
    } else {
        EXPECT_EQ(created, NEGAUTH_OUT_OF_MEMORY);
    }
    negauth_acceptor* acceptor = nullptr;
    // config may be null here after a failed creation; the acceptor is then refused as well and
    // the else branch below is taken.
    const std::int32_t made = negauth_acceptor_create(config, nullptr, 0, &acceptor);
    // Released before the step on purpose of the check: the acceptor has to work on after the
    // caller gives up its config.
    negauth_acceptor_config_release(config);
    if (acceptor != nullptr) {
        const negauth_result* result = nullptr;
        const std::int32_t status =
            negauth_acceptor_step(acceptor, token.data(), token.size(), &result);
        ExpectReadable(result);
        EXPECT_EQ(status, result->status);
        whole = whole && status == NEGAUTH_OK;
        negauth_acceptor_release(acceptor);
    } else {
        EXPECT_NE(made, NEGAUTH_OK);
        whole = false;
    }
    // A run that failed early leaves its script unused, and the next run would meet those stale
    // entries before its own.
    platform.accept.clear();
    platform.queryAttributes.clear();

    negauth_initiator_options client = NEGAUTH_INITIATOR_OPTIONS_INIT;
    client.target = "HTTP@www.example.com";
    client.target_length = std::strlen(client.target);
    client.user = "alice";
    client.user_length = 5;
    client.password = "secret";
    client.password_length = 6;
    negauth_initiator* initiator = nullptr;
    if (negauth_initiator_create(&client, &initiator) == NEGAUTH_OK) {
        const negauth_result* result = nullptr;
        // Giving a server token before the first step is the expected mistake here, so success for
        // this sweep means NEGAUTH_OUT_OF_SEQUENCE.
        const std::int32_t status = negauth_initiator_step(initiator, "oRQw", 4, &result);
        ExpectReadable(result);
        whole = whole && status == NEGAUTH_OUT_OF_SEQUENCE;
        negauth_initiator_release(initiator);
    } else {
        EXPECT_EQ(initiator, nullptr);
        whole = false;
    }

    negauth_basic_logon* logon = nullptr;
    if (negauth_basic_logon_create(&logon) == NEGAUTH_OK) {
        const negauth_result* result = nullptr;
        // Neither call gets as far as a logon: the percent signs are not Base64, and alice comes
        // with an empty password. No logon answer has to be scripted.
        const std::int32_t header = negauth_basic_check_header(logon, "%%%", 3, &result);
        ExpectReadable(result);
        const std::int32_t empty = negauth_basic_check(logon, "", 0, "alice", 5, "", 0, &result);
        ExpectReadable(result);
        whole = whole && header == NEGAUTH_INVALID_TOKEN_TEXT && empty == NEGAUTH_EMPTY_PASSWORD;
        negauth_basic_logon_release(logon);
    } else {
        whole = false;
    }
    return whole;
}

// Run n fails the n-th allocation, so each run gets one allocation further. The first run in which
// no fault triggers has passed them all and ends the loop; 2000 only bounds it.
TEST_F(CApiTest, NoExceptionLeavesAnEntryPointWhicheverAllocationFails) {
    const std::u16string wide = EncodeBase64(TokenOf(8));
    const std::string token(wide.begin(), wide.end());
    int failures = 0;
    for (std::int64_t n = 1; n < 2000; ++n) {
        SCOPED_TRACE(n);
        platform.accept.push_back({SEC_E_OK, {0xA1, 0xA2}});
        platform.queryAttributes.push_back({.package = u"Kerberos"});
        // Armed after the token and the script are built, so that their own allocations neither
        // fail nor count.
        AllocationFaults::FailNth(n);
        bool whole = false;
        try {
            whole = RunEveryHandle(platform, token);
        } catch (...) {
            // Disarmed before FAIL(), which allocates for its message and could meet the fault
            // itself.
            AllocationFaults::Disarm();
            FAIL() << "an exception left the C interface";
        }
        // Read before disarming, while the answer still belongs to this run.
        const bool triggered = AllocationFaults::Triggered();
        AllocationFaults::Disarm();
        if (!triggered) {
            EXPECT_TRUE(whole) << "with memory enough every call succeeds as it should";
            break;
        }
        ++failures;
    }
    // Guards against a sweep that tests nothing: if faults never triggered, the loop would end at
    // n = 1 with 0 failures and otherwise pass.
    EXPECT_GT(failures, 10);
}

// Null handles, null outputs and bad values must come back as statuses. Where the caller asked for
// a handle, its variable stays null.
TEST_F(CApiTest, ArgumentsThatNameNothingAreRefused) {
    const negauth_result* result = nullptr;
    EXPECT_EQ(negauth_acceptor_config_create(nullptr, nullptr), NEGAUTH_INVALID_PARAMETER);
    negauth_acceptor_options options = NEGAUTH_ACCEPTOR_OPTIONS_INIT;
    options.mechanisms = 7;
    negauth_acceptor_config* config = nullptr;
    EXPECT_EQ(negauth_acceptor_config_create(&options, &config), NEGAUTH_INVALID_PARAMETER);
    EXPECT_EQ(config, nullptr);
    // Even a null handle yields a result that can be read, so the caller may dereference the
    // answer without a check.
    EXPECT_EQ(negauth_acceptor_config_result(nullptr)->status, NEGAUTH_INVALID_HANDLE);
    negauth_acceptor* acceptor = nullptr;
    EXPECT_EQ(negauth_acceptor_create(nullptr, nullptr, 0, &acceptor), NEGAUTH_INVALID_HANDLE);
    EXPECT_EQ(negauth_basic_check(nullptr, "", 0, "", 0, "", 0, &result), NEGAUTH_INVALID_HANDLE);
    EXPECT_EQ(negauth_acceptor_access_token(nullptr), nullptr);
    EXPECT_EQ(negauth_basic_logon_token(nullptr), nullptr);

    negauth_basic_logon* logon = nullptr;
    ASSERT_EQ(negauth_basic_logon_create(&logon), NEGAUTH_OK);
    // A null text with length 2 claims bytes that are not there. The call must refuse it, and the
    // result must carry the same status as the return value.
    EXPECT_EQ(negauth_basic_check(logon, nullptr, 2, "alice", 5, "pw", 2, &result),
              NEGAUTH_INVALID_PARAMETER);
    EXPECT_EQ(result->status, NEGAUTH_INVALID_PARAMETER);
    negauth_basic_logon_release(logon);
}

}  // namespace
}  // namespace negauth::testing
