// The library's own replay guard on one host, over the real backend and a throwaway realm: a
// Kerberos token accepted once is refused after, in any wrapping; with the guard on, MIT's file
// replay cache is out of the way (so the guard is all there is), the keys come from a copy of
// the keytab that follows the file, and tags are forgotten after their lifetime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/Process.h"
#include "harness/Tokens.h"
#include "platform/Platform.h"
#include "tests/integration/support/RealmEnvironment.h"
#include "tests/integration/support/SpnegoWrap.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::FindProgram;
using harness::GssClient;
using harness::ProcessResult;
using harness::RunProcess;
using harness::TestRealm;
using harness::Utf16;
using namespace std::chrono_literals;

const bool kRealm = RealmEnvironment::Register();

std::string Base64Text(const Bytes& bytes) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(bytes), text);
    return text;
}

std::shared_ptr<const AcceptorConfig> Config(ReplayStoreOptions store,
                                             const std::string& keytab = "",
                                             const std::string& principal = "") {
    AcceptorOptions options;
    options.keytab = keytab.empty() ? RealmEnvironment::Realm().Path("keytab") : keytab;
    options.servicePrincipal = principal;
    options.replayStore = std::move(store);
    AcceptorConfig::Created created = AcceptorConfig::Create(options);
    EXPECT_EQ(created.result.status, Status::Ok) << Describe(created.result);
    return created.config;
}

ReplayStoreOptions InProcess() {
    ReplayStoreOptions store;
    store.kind = ReplayStoreKind::InProcess;
    return store;
}

Result AcceptOnce(const std::shared_ptr<const AcceptorConfig>& config, const Bytes& token) {
    Acceptor acceptor(config);
    return acceptor.Step(Base64Text(token));
}

// The replay cache files' newest change, in nanoseconds; 0 when there is none.
std::int64_t ReplayCacheStamp() {
    std::int64_t newest = 0;
    const std::filesystem::path folder = RealmEnvironment::Realm().Path("rcache");
    if (!std::filesystem::exists(folder)) {
        return 0;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat status {};
        if (stat(entry.path().c_str(), &status) == 0) {
            newest = std::max<std::int64_t>(
                newest, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec);
        }
    }
    return newest;
}

class ReplayGuardTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }
};

TEST_F(ReplayGuardTest, AKerberosTokenIsAcceptedOnceInAnyWrappingAndNtlmIsUnaffected) {
    const auto config = Config(InProcess());
    ASSERT_NE(config, nullptr);

    const Bytes spnego = GssClient::KerberosFromCache().Step();
    const Result first = AcceptOnce(config, spnego);
    ASSERT_EQ(first.status, Status::Ok) << Describe(first);
    EXPECT_EQ(first.mechanism, Mechanism::Kerberos);
    const Result again = AcceptOnce(config, spnego);
    EXPECT_EQ(again.status, Status::OutOfSequence) << Describe(again);
    EXPECT_EQ(again.nativeStatus, static_cast<std::int32_t>(0x80090310));
    EXPECT_EQ(again.detail.category, StatusCategory::Replay);
    EXPECT_EQ(again.detail.message, "replay seen by this process");
    EXPECT_TRUE(again.user.empty());

    // One AP-REQ, first raw, then inside SPNEGO with one and with two mechanisms listed.
    const Bytes raw = GssClient::RawKerberosFromCache().Step();
    ASSERT_EQ(AcceptOnce(config, raw).status, Status::Ok);
    for (const int mechanisms : {1, 2}) {
        const Result rewrapped = AcceptOnce(config, WrapInNegTokenInit(raw, mechanisms));
        EXPECT_EQ(rewrapped.status, Status::OutOfSequence) << Describe(rewrapped);
    }

    GssClient ntlm = GssClient::WithPassword(
        ClientMechanism::Ntlm, std::string(TestRealm::kNtlmDomain) + "\\" + TestRealm::kAlice.name,
        TestRealm::kAlice.password);
    Acceptor acceptor(config);
    Result leg = acceptor.Step(Base64Text(ntlm.Step()));
    ASSERT_EQ(leg.status, Status::ContinueNeeded) << Describe(leg);
    leg = acceptor.Step(Base64Text(ntlm.Step(DecodeBase64(Utf16(leg.replyToken)))));
    EXPECT_EQ(leg.status, Status::Ok) << Describe(leg);
    EXPECT_EQ(leg.mechanism, Mechanism::Ntlm);
}

// With the guard on, the platform's file replay cache is neither written nor asked: through the
// seam with the guard's flag but without the library's check, a replayed token is accepted
// again; without the flag, MIT refuses it. So in the library the tag check is the guard.
TEST_F(ReplayGuardTest, WithTheGuardOnMitsReplayCacheIsOffAndTheTagCheckIsTheGuard) {
    // Without a store, MIT's cache writes its file.
    ASSERT_EQ(AcceptOnce(Config({}), GssClient::KerberosFromCache().Step()).status, Status::Ok);
    const std::int64_t before = ReplayCacheStamp();
    ASSERT_NE(before, 0) << "no replay cache file to watch";
    {
        const auto config = Config(InProcess());
        ASSERT_NE(config, nullptr);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(AcceptOnce(config, GssClient::KerberosFromCache().Step()).status, Status::Ok);
            ASSERT_EQ(AcceptOnce(config, GssClient::RawKerberosFromCache().Step()).status,
                      Status::Ok);
        }
        EXPECT_EQ(ReplayCacheStamp(), before) << "the file replay cache was written";
    }

    using namespace platform;
    const std::u16string keytab = Utf16(RealmEnvironment::Realm().Path("keytab"));
    for (const bool guarded : {true, false}) {
        NEGAUTH_AUTH_DATA record{};
        record.Tag = NEGAUTH_AUTH_DATA_TAG;
        record.Length = sizeof record;
        record.Keytab = const_cast<WCHAR*>(keytab.data());
        record.KeytabLength = static_cast<ULONG>(keytab.size());
        record.Flags = guarded ? NEGAUTH_ACCEPTOR_REPLAY_GUARDED : 0;
        CredHandle credential{};
        TimeStamp expiry{};
        ASSERT_EQ(AcquireCredentialsHandleW(nullptr, u"Negotiate", SECPKG_CRED_INBOUND, nullptr,
                                            &record, nullptr, nullptr, &credential, &expiry),
                  SEC_E_OK);
        Bytes token = GssClient::KerberosFromCache().Step();
        std::vector<SECURITY_STATUS> statuses;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Bytes input = token;
            std::vector<std::uint8_t> reply(4096);
            SecBuffer in{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
            SecBuffer out{static_cast<ULONG>(reply.size()), SECBUFFER_TOKEN, reply.data()};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
            CtxtHandle context{};
            ULONG attributes = 0;
            statuses.push_back(AcceptSecurityContext(&credential, nullptr, &inDesc, 0,
                                                     SECURITY_NATIVE_DREP, &context, &outDesc,
                                                     &attributes, &expiry));
            if (context.dwLower != 0 || context.dwUpper != 0) {
                DeleteSecurityContext(&context);
            }
        }
        FreeCredentialsHandle(&credential);
        EXPECT_EQ(statuses[0], SEC_E_OK) << guarded;
        EXPECT_EQ(statuses[1], guarded ? SEC_E_OK : SEC_E_OUT_OF_SEQUENCE)
            << (guarded ? "the backend's own cache is still on" : "MIT's cache did not refuse");
    }
}

// A guarded acceptor turns MIT's replay cache off for its credential, so an unguarded one in the
// same process would accept a token the guarded one had accepted, and the other way round: while
// a Kerberos acceptor of one kind lives, one of the other kind is refused, whichever comes first
// (the classes' process-wide credential, an AcceptorConfig without a store, or one with).
TEST_F(ReplayGuardTest, GuardedAndUnguardedKerberosAcceptorsDoNotShareAProcess) {
    const Bytes token = GssClient::KerberosFromCache().Step();
    {
        const auto guarded = Config(InProcess());
        ASSERT_NE(guarded, nullptr);
        ASSERT_EQ(AcceptOnce(guarded, token).status, Status::Ok);

        EXPECT_EQ(NegotiateAuthenticator::InitializeAuthenticator(),
                  platform::SEC_E_UNSUPPORTED_FUNCTION);
        NegotiateAuthenticator classes;
        Text reply;
        Text user;
        Text domain;
        EXPECT_NE(
            classes.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain),
            platform::SEC_E_OK)
            << "the token the guarded acceptor accepted";
        EXPECT_EQ(classes.LastStatusDetail().category, StatusCategory::NoCredentials);

        AcceptorOptions unguarded;
        unguarded.keytab = RealmEnvironment::Realm().Path("keytab");
        const AcceptorConfig::Created refused = AcceptorConfig::Create(unguarded);
        EXPECT_EQ(refused.config, nullptr);
        EXPECT_EQ(refused.result.status, Status::UnsupportedFunction) << Describe(refused.result);
        EXPECT_NE(refused.result.detail.message.find("replay store"), std::string::npos);

        AcceptorOptions ntlmOnly = unguarded;
        ntlmOnly.mechanisms = AllowedMechanisms::NtlmOnly;
        EXPECT_EQ(AcceptorConfig::Create(ntlmOnly).result.status, Status::Ok)
            << "NTLM has no replay cache to miss";
    }
    // The guarded acceptor gone, the other kind may come, and then keeps the guarded one out.
    AcceptorOptions unguarded;
    unguarded.keytab = RealmEnvironment::Realm().Path("keytab");
    const AcceptorConfig::Created created = AcceptorConfig::Create(unguarded);
    ASSERT_NE(created.config, nullptr) << Describe(created.result);
    const Bytes second = GssClient::KerberosFromCache().Step();
    ASSERT_EQ(AcceptOnce(created.config, second).status, Status::Ok);
    AcceptorOptions guarded = unguarded;
    guarded.replayStore = InProcess();
    const AcceptorConfig::Created late = AcceptorConfig::Create(guarded);
    EXPECT_EQ(late.config, nullptr);
    EXPECT_EQ(late.result.status, Status::UnsupportedFunction) << Describe(late.result);
}

TEST_F(ReplayGuardTest, TagsAreForgottenAfterTheirLifetime) {
    ReplayStoreOptions store = InProcess();
    store.clockSkew = 150ms;
    store.margin = 0ms;
    const auto config = Config(store);
    ASSERT_NE(config, nullptr);
    const Bytes token = GssClient::KerberosFromCache().Step();
    ASSERT_EQ(AcceptOnce(config, token).status, Status::Ok);
    EXPECT_EQ(AcceptOnce(config, token).status, Status::OutOfSequence);
    std::this_thread::sleep_for(400ms);
    // Only the tag's lifetime kept it out: MIT's own cache is off under the guard.
    EXPECT_EQ(AcceptOnce(config, token).status, Status::Ok);
}

// A store without room refuses the token (the policy decides, here closed) and tells the host
// through whenFull each time; the tokens it took are still refused again.
TEST_F(ReplayGuardTest, AFullStoreIsToldToTheHost) {
    ReplayStoreOptions store;
    store.kind = ReplayStoreKind::SharedFile;
    store.path = RealmEnvironment::Realm().Path("small-table");
    store.capacity = 64;
    std::atomic<int> told{0};
    std::string reason;
    store.whenFull = [&](const std::string& why) {
        reason = why;
        ++told;
    };
    const auto config = Config(store);
    ASSERT_NE(config, nullptr);
    std::vector<Bytes> held;
    int full = 0;
    for (int i = 0; i < 80; ++i) {
        const Bytes token = GssClient::KerberosFromCache().Step();
        const Result result = AcceptOnce(config, token);
        if (result.status == Status::Ok) {
            held.push_back(token);
        } else {
            ASSERT_EQ(result.status, Status::ReplayStoreUnavailable) << Describe(result);
            EXPECT_NE(result.detail.message.find("replay store full"), std::string::npos)
                << result.detail.message;
            ++full;
        }
    }
    EXPECT_GE(full, 16);
    EXPECT_EQ(told.load(), full);
    EXPECT_NE(reason.find("raise its capacity"), std::string::npos) << reason;
    for (const Bytes& token : held) {
        EXPECT_EQ(AcceptOnce(config, token).status, Status::OutOfSequence);
    }
}

// The keytab file is looked at once a second at most.
void WaitForTheKeytabToBeLookedAtAgain() {
    std::this_thread::sleep_for(1100ms);
}

// Key rotation on a service of its own: a key version added to the keytab file is used without
// a new configuration, and one removed from it no longer is, once the file was looked at again.
TEST_F(ReplayGuardTest, TheKeysInMemoryFollowTheKeytabFile) {
    TestRealm& realm = RealmEnvironment::Realm();
    const std::string keytab = realm.Path("rotating.keytab");
    const std::string principal = std::string("HTTP/rotating@") + TestRealm::kRealm;
    ProcessResult made =
        realm.Kadmin("addprinc -randkey HTTP/rotating\nktadd -k " + keytab + " HTTP/rotating\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto config = Config(InProcess(), keytab, principal);
    ASSERT_NE(config, nullptr);

    // Tokens on the first key version's ticket, made while the KDC still issues it.
    const Bytes firstKey = GssClient::KerberosFromCache("rotating").Step();
    const Bytes firstKeyLater = GssClient::KerberosFromCache("rotating").Step();
    ASSERT_EQ(AcceptOnce(config, firstKey).status, Status::Ok);

    made = realm.Kadmin("ktadd -k " + keytab + " HTTP/rotating\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // A new ticket, on the second key version.
    const ProcessResult kinit =
        RunProcess({FindProgram("kinit"), TestRealm::kAlice.name + "@" + TestRealm::kRealm},
                   TestRealm::kAlice.password + "\n");
    ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    WaitForTheKeytabToBeLookedAtAgain();
    const Result secondKey = AcceptOnce(config, GssClient::KerberosFromCache("rotating").Step());
    EXPECT_EQ(secondKey.status, Status::Ok) << Describe(secondKey);

    made = realm.Kadmin("ktremove -k " + keytab + " HTTP/rotating old\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WaitForTheKeytabToBeLookedAtAgain();
    const Result removed = AcceptOnce(config, firstKeyLater);
    EXPECT_NE(removed.status, Status::Ok) << "a removed key still accepts";
    EXPECT_EQ(AcceptOnce(config, GssClient::KerberosFromCache("rotating").Step()).status,
              Status::Ok);
}

}  // namespace
}  // namespace negauth::integration
