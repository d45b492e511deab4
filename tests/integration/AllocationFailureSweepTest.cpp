// Complete real exchanges over the POSIX backend with the library's Nth allocation failing, for
// every N until an exchange runs untouched. "The library's" are operator new (the classes and the
// backend) and the backend's LocalAlloc, wrapped at link time; GSS-API's and PAM's own mallocs
// are not failed (harness/faults/SeamInterposer.h). The peer's steps run uncounted. Every run must
// end in one of the outcomes the classes document, and leave no block counted and no backend
// object held once the objects are disposed of.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <negauth/BasicAuthenticator.h>
#include <negauth/BasicLogon.h>
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/Errors.h>
#include <negauth/Initiator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/LocalMemory.h"
#include "harness/GssClient.h"
#include "harness/TemporaryDirectory.h"
#include "harness/Tokens.h"
#include "harness/faults/AllocationFaults.h"
#include "platform/posix/LiveObjects.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::FromBase64;
using harness::GssClient;
using harness::TemporaryDirectory;
using harness::TestRealm;
using harness::Utf16;
using harness::WriteFile;

using testing::AllocationFaults;
using testing::SweepAllocationFailures;

const bool kRealm = RealmEnvironment::Register();

// The one PAM user, accepted.
const struct {
    std::string name;
    std::string password;
} kCarol{"carol", "carol-Passw0rd"};

// The PAM service "negauth" with pam_matrix alone, served by pam_wrapper from a directory of
// its own. The scripted module of the other PAM tests is C++: its operator new would be failed
// with the library's, and an exception thrown inside PAM leaves PAM's transaction half built.
class MatrixOnlyPam : public ::testing::Environment {
public:
    void SetUp() override {
        directory_ = std::make_unique<TemporaryDirectory>("negauth-sweep-pam");
        const TemporaryDirectory& directory = *directory_;
        WriteFile(directory / "passdb", kCarol.name + ":" + kCarol.password + ":negauth\n");
        const std::string matrix =
            std::string(NEGAUTH_PAM_MATRIX) + " passdb=" + (directory / "passdb");
        std::filesystem::create_directory(directory / "services");
        WriteFile(directory / "services/negauth",
                  "auth     required  " + matrix + "\n" + "account  required  " + matrix + "\n");
        // pam_wrapper reads the directory when the process's first PAM transaction starts.
        setenv("PAM_WRAPPER_SERVICE_DIR", (directory / "services").c_str(), 1);
    }
    void TearDown() override { directory_.reset(); }

private:
    std::unique_ptr<TemporaryDirectory> directory_;
};
const bool kPam = ::testing::AddGlobalTestEnvironment(new MatrixOnlyPam) != nullptr;

// How one run ended, as a host would see it.
struct Outcome {
    std::optional<std::int32_t> status;     // absent when an error was raised
    const char* raised = nullptr;           // a literal: naming it must not allocate
    bool named = false;                     // a complete exchange named the expected client
    bool holdsToken = false;                // hToken set before disposal
    std::optional<std::int32_t> lastError;  // Basic only
    const char* side = "acceptor";          // whose status ended the exchange
    bool replyLeftBehind = false;           // a leg raised yet wrote its reply
    std::optional<Status> result;           // the UTF-8 classes' answer
    StatusCategory category = StatusCategory::None;  // and its category

    std::string Describe() const {
        if (raised != nullptr) {
            return std::string("raised ") + raised;
        }
        if (result) {
            return std::string(side) + " " + std::string(ToString(*result)) + " (" +
                   std::string(ToString(category)) + ")";
        }
        char text[96];
        if (lastError) {
            std::snprintf(text, sizeof text, "result %d, last error %d", *status, *lastError);
        } else {
            std::snprintf(text, sizeof text, "%s status 0x%08X%s", side,
                          static_cast<unsigned>(*status),
                          *status == 0 ? (named ? " (client named)" : " (names empty)") : "");
        }
        return text;
    }
};

// Runs `leg`, recording a raised error instead of letting it escape.
template <typename Leg>
void Guarded(Outcome& outcome, Leg&& leg) {
    try {
        leg();
    } catch (const std::bad_alloc&) {
        outcome.raised = "std::bad_alloc";
    } catch (const IdentityError&) {
        outcome.raised = "negauth::IdentityError";
    } catch (const Error&) {
        outcome.raised = "negauth::Error";
    }
}

// What every run must leave behind: no counted block and no backend object but the process's
// acceptor credential.
void ExpectNothingHeld(const std::string& run) {
    EXPECT_EQ(g_allocationCounter, 0) << run;
    const auto live = platform::posix::CountLiveObjects();
    EXPECT_EQ(live.credentials, 1u) << run << ": credentials held";
    EXPECT_EQ(live.contexts, 0u) << run << ": security contexts held";
    EXPECT_EQ(live.tokens, 0u) << run << ": access tokens held";
    EXPECT_EQ(live.contextBuffers, 0u) << run << ": output blocks held";
}

// What the Negotiate classes document when memory runs out: an error raised to the caller (the
// acceptor catches nothing; the initiator raises again after setting its reply absent), their own
// SEC_E_INSUFFICIENT_MEMORY, a failure status of the service passed on unchanged (the backend
// reports its own lack of memory as SEC_E_INSUFFICIENT_MEMORY), E_FAIL with the token held when
// the token's user cannot be read, or success with the token held, the names empty when the
// account lookup failed. Never an exchange left half way with a status that asks for more.
bool NegotiateDocuments(const Outcome& outcome) {
    if (outcome.raised != nullptr) {
        return !outcome.replyLeftBehind;
    }
    const std::int32_t status = *outcome.status;
    if (status == SEC_E_OK || status == E_FAIL) {
        return outcome.holdsToken;
    }
    return status < 0;
}

// Sweeps `exchange` and reports what it saw: how many allocations could be failed, and each
// outcome with how often it came.
struct SweepResult {
    int failures = 0;
    std::map<std::string, int> outcomes;
    Outcome last;
};

template <typename Prepare, typename Exchange, typename Documented>
SweepResult Sweep(const char* name, Prepare&& prepare, Exchange&& exchange,
                  Documented&& documented) {
    SweepResult result;
    Outcome outcome;
    int run = 0;
    result.failures = SweepAllocationFailures(
        [&] {
            outcome = {};
            prepare();
        },
        [&] { exchange(outcome); },
        [&] {
            const std::string label = std::string(name) + " run " + std::to_string(++run) + " (" +
                                      outcome.Describe() + ")";
            ExpectNothingHeld(label);
            EXPECT_TRUE(documented(outcome)) << label << ": not a documented outcome";
            ++result.outcomes[outcome.Describe()];
            result.last = outcome;
        });
    std::printf("%s: %d allocations failed in turn, then one run untouched\n", name,
                result.failures);
    for (const auto& [description, count] : result.outcomes) {
        std::printf("  %3d x %s\n", count, description.c_str());
    }
    return result;
}

class AllocationFailureSweep : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0); }
};

TEST_F(AllocationFailureSweep, KerberosExchange) {
    Bytes token;
    const SweepResult result = Sweep(
        "Kerberos",
        [&] {
            // A fresh token each run: one the acceptor has taken would be a replay.
            GssClient client = GssClient::KerberosFromCache();
            token = client.Step();
        },
        [&](Outcome& outcome) {
            Guarded(outcome, [&] {
                NegotiateAuthenticator server;
                Text reply;
                Text user;
                Text domain;
                outcome.status = server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply,
                                                        user, domain);
                outcome.named = user == std::u16string(u"alice");
                outcome.holdsToken = server.hToken != nullptr;
                server.Dispose();
            });
        },
        NegotiateDocuments);
    EXPECT_GT(result.failures, 0);
    EXPECT_EQ(result.last.status, SEC_E_OK) << "the untouched run completes";
    EXPECT_TRUE(result.last.named);
    EXPECT_TRUE(result.last.holdsToken);
}

TEST_F(AllocationFailureSweep, NtlmExchange) {
    std::optional<GssClient> client;
    const SweepResult result = Sweep(
        "NTLM",
        [&] {
            client.emplace(GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\alice",
                                                   TestRealm::kAlice.password));
        },
        [&](Outcome& outcome) {
            Guarded(outcome, [&] {
                NegotiateAuthenticator server;
                Text reply;
                Text user;
                Text domain;
                Bytes token;
                {
                    const AllocationFaults::Suspend peer;
                    token = client->Step();
                }
                outcome.status = server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply,
                                                        user, domain);
                if (outcome.status == SEC_I_CONTINUE_NEEDED) {
                    {
                        const AllocationFaults::Suspend peer;
                        token = client->Step(FromBase64(reply));
                    }
                    outcome.status = server.ProcessAuthInfo(std::span<const std::uint8_t>(token),
                                                            reply, user, domain);
                }
                outcome.named = user == std::u16string(u"alice");
                outcome.holdsToken = server.hToken != nullptr;
                server.Dispose();
            });
        },
        NegotiateDocuments);
    EXPECT_GT(result.failures, 0);
    EXPECT_EQ(result.last.status, SEC_E_OK) << "the untouched run completes";
    EXPECT_TRUE(result.last.named);
    EXPECT_TRUE(result.last.holdsToken);
}

// The initiator with explicit credentials against the library's own acceptor: allocations fail
// on either side, wherever the Nth falls.
TEST_F(AllocationFailureSweep, InitiatorAgainstAcceptor) {
    const std::u16string password = Utf16(TestRealm::kAlice.password);
    const SweepResult result = Sweep(
        "Initiator and acceptor", [] {},
        [&](Outcome& outcome) {
            Guarded(outcome, [&] {
                ChainedNegotiateAuthenticatorWrapper client(u"TEST", u"alice", password);
                NegotiateAuthenticator server;
                Text token = u"-";  // short enough to need no allocation
                Text reply;
                Text user;
                Text domain;
                std::int32_t status = SEC_E_OK;
                try {
                    status = client.ProcessToken(std::nullopt, token);
                } catch (...) {
                    outcome.replyLeftBehind = token.has_value();
                    throw;
                }
                std::int32_t serverStatus = SEC_I_CONTINUE_NEEDED;
                while (status == SEC_I_CONTINUE_NEEDED && serverStatus == SEC_I_CONTINUE_NEEDED) {
                    Bytes bytes;
                    {
                        const AllocationFaults::Suspend host;
                        bytes = FromBase64(token);
                    }
                    serverStatus = server.ProcessAuthInfo(std::span<const std::uint8_t>(bytes),
                                                          reply, user, domain);
                    if (serverStatus != SEC_E_OK && serverStatus != SEC_I_CONTINUE_NEEDED) {
                        break;
                    }
                    status = client.ProcessToken(reply, token);
                }
                // The outcome of the side that ended the exchange.
                const bool clientFailed = status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED;
                outcome.status = clientFailed ? status : serverStatus;
                outcome.side = clientFailed ? "initiator" : "acceptor";
                outcome.named = user == std::u16string(u"alice");
                outcome.holdsToken = server.hToken != nullptr;
                server.Dispose();
                client.Dispose();
            });
        },
        NegotiateDocuments);
    EXPECT_GT(result.failures, 0);
    EXPECT_EQ(result.last.status, SEC_E_OK) << "the untouched run completes";
    EXPECT_TRUE(result.last.named);
}

// A Basic check over PAM: it catches everything, so every run ends in a result and a reason:
// accepted, -3 for an error it caught, or the logon's own error code for memory it lacked.
TEST_F(AllocationFailureSweep, BasicCheck) {
    const Text user = Utf16(kCarol.name);
    const Text password = Utf16(kCarol.password);
    const SweepResult result = Sweep(
        "Basic", [] {},
        [&](Outcome& outcome) {
            Guarded(outcome, [&] {
                BasicAuthenticator check;
                std::int32_t lastError = 0;
                outcome.status = check.ProcessAuthInfo(u"", user, password, lastError);
                outcome.lastError = lastError;
                outcome.holdsToken = check.hToken != nullptr;
                check.Dispose();
            });
        },
        [](const Outcome& outcome) {
            if (outcome.raised != nullptr) {
                return false;
            }
            if (*outcome.status == 1) {
                return outcome.holdsToken;
            }
            return *outcome.status == 0 &&
                   (*outcome.lastError == NEGAUTH_BASIC_ABANDONED ||
                    *outcome.lastError ==
                        static_cast<std::int32_t>(platform::ERROR_NOT_ENOUGH_MEMORY));
        });
    EXPECT_GT(result.failures, 0);
    EXPECT_EQ(result.last.status, 1) << "the untouched run is accepted";
    EXPECT_TRUE(result.last.holdsToken);
}

// The UTF-8 initiator, Kerberos only with a target and channel bindings (the extended identity
// record, the bindings buffer), against the acceptor class: a step never raises, so memory that
// runs out is OutOfMemory or the services' own failure, never a half-done success.
TEST_F(AllocationFailureSweep, Utf8InitiatorAgainstAcceptor) {
    const SweepResult result = Sweep(
        "UTF-8 initiator and acceptor", [] {},
        [&](Outcome& outcome) {
            Guarded(outcome, [&] {
                InitiatorOptions options;
                options.target = "HTTP@localhost";
                options.mechanisms = AllowedMechanisms::KerberosOnly;
                options.channelBindings = {1, 2, 3};
                Initiator client(TestRealm::kRealm, TestRealm::kAlice.name,
                                 TestRealm::kAlice.password, options);
                NegotiateAuthenticator server;
                Result step = client.Step();
                outcome.side = "initiator";
                for (int leg = 0; leg < 3 && step.ContinueNeeded(); ++leg) {
                    Bytes bytes;
                    {
                        const AllocationFaults::Suspend host;
                        bytes = FromBase64(Utf16(step.replyToken));
                    }
                    Text reply;
                    Text user;
                    Text domain;
                    const std::int32_t served = server.ProcessAuthInfo(
                        std::span<const std::uint8_t>(bytes), reply, user, domain);
                    outcome.named = user == std::u16string(u"alice");
                    if (served != SEC_E_OK) {
                        outcome.status = served;
                        outcome.side = "acceptor";
                        break;
                    }
                    std::string answer;
                    {
                        const AllocationFaults::Suspend host;
                        answer.assign(reply->begin(), reply->end());
                    }
                    step = client.Step(answer);
                }
                if (!outcome.status) {
                    outcome.result = step.status;
                    outcome.category = step.detail.category;
                }
                outcome.holdsToken = server.hToken != nullptr;
                server.Dispose();
            });
        },
        [](const Outcome& outcome) {
            if (!outcome.result) {
                return NegotiateDocuments(outcome);
            }
            // A host reads exhausted memory from the category as well as from the status.
            if (*outcome.result == Status::OutOfMemory &&
                outcome.category != StatusCategory::OutOfMemory) {
                return false;
            }
            // Ok: the acceptor completed too (its names may be empty, as the class documents,
            // when the account lookup lacked memory).
            return *outcome.result == Status::Ok
                       ? outcome.holdsToken
                       : *outcome.result != Status::ContinueNeeded &&
                             *outcome.result != Status::CompleteAndContinue;
        });
    EXPECT_GT(result.failures, 0);
    EXPECT_EQ(result.last.result, Status::Ok) << "the untouched run completes";
    EXPECT_TRUE(result.last.named);
}

// BasicLogon over PAM: Ok with the token, or a refusal that says memory ran out.
TEST_F(AllocationFailureSweep, Utf8BasicLogon) {
    const SweepResult result = Sweep(
        "UTF-8 Basic", [] {},
        [&](Outcome& outcome) {
            Guarded(outcome, [&] {
                BasicLogon logon;
                const Result checked = logon.Check("", kCarol.name, kCarol.password);
                outcome.side = "BasicLogon";
                outcome.result = checked.status;
                outcome.category = checked.detail.category;
                outcome.lastError = checked.nativeStatus;
                outcome.holdsToken = logon.Token() != nullptr;
            });
        },
        [](const Outcome& outcome) {
            if (outcome.raised != nullptr) {
                return outcome.raised == std::string_view("std::bad_alloc") && !outcome.result;
            }
            switch (*outcome.result) {
                case Status::Ok:
                    return outcome.holdsToken;
                case Status::OutOfMemory:
                    return !outcome.holdsToken && outcome.category == StatusCategory::OutOfMemory;
                case Status::Abandoned:
                    return !outcome.holdsToken;
                case Status::LogonRefused:
                    return *outcome.lastError ==
                           static_cast<std::int32_t>(platform::ERROR_NOT_ENOUGH_MEMORY);
                default:
                    return false;
            }
        });
    EXPECT_GT(result.failures, 0);
    EXPECT_EQ(result.last.result, Status::Ok) << "the untouched run is accepted";
}

}  // namespace
}  // namespace negauth::integration
