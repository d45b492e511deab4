// Delegation against the MIT realm as the client asks for it: always (GSS_C_DELEG_FLAG), or only
// to a service the KDC marks ok-as-delegate (GSS_C_DELEG_POLICY_FLAG), which HTTP/localhost is
// not until the realm's administrator says so. Whether the acceptor got a ticket-granting ticket
// shows in the initiator made from it.
#include <gtest/gtest.h>

#include <string>

#include <negauth/Acceptor.h>
#include <negauth/Initiator.h>
#include "auth/classes/LocalMemory.h"
#include "harness/Process.h"
#include "harness/TestRealm.h"
#include "platform/posix/LiveObjects.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::TestRealm;

const bool kRealm = RealmEnvironment::Register();

class TrustedDelegationTest : public ::testing::Test {
protected:
    void TearDown() override {
        realm.Kadmin("modprinc -ok_as_delegate HTTP/localhost\n");
        EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted";
        EXPECT_EQ(platform::posix::CountLiveObjects().contexts, 0u);
    }

    // A fresh cache of alice's forwardable tickets: a service ticket cached before the
    // administrator's change would keep the flags it was issued with.
    std::string ForwardableCache(const std::string& name) {
        const std::string cache = realm.Path(name);
        const harness::ProcessResult kinit =
            harness::RunProcess({harness::FindProgram("kinit"), "-f", "-c", "FILE:" + cache,
                                 TestRealm::kAlice.name + "@" + TestRealm::kRealm},
                                TestRealm::kAlice.password + "\n");
        EXPECT_EQ(kinit.exitCode, 0) << kinit.output;
        return "FILE:" + cache;
    }

    // Signs alice in with `options`; whether the acceptor can then sign in onwards as her.
    bool Delegated(InitiatorOptions options) {
        AcceptorOptions acceptorOptions;
        acceptorOptions.keytab = realm.Path("keytab");
        acceptorOptions.mechanisms = AllowedMechanisms::KerberosOnly;
        const AcceptorConfig::Created created = AcceptorConfig::Create(acceptorOptions);
        EXPECT_NE(created.config, nullptr) << Describe(created.result);
        options.target = "HTTP@localhost";
        options.mechanisms = AllowedMechanisms::KerberosOnly;
        Initiator client(options);
        Acceptor acceptor(created.config);
        const Result first = client.Step();
        EXPECT_TRUE(first.ContinueNeeded()) << Describe(first);
        const Result accepted = acceptor.Step(first.replyToken);
        EXPECT_TRUE(accepted.Succeeded()) << Describe(accepted);
        InitiatorOptions onwards;
        onwards.target = "HTTP@localhost";
        onwards.mechanisms = AllowedMechanisms::KerberosOnly;
        Initiator asAlice(acceptor, onwards);
        const Result step = asAlice.Step();
        EXPECT_TRUE(step.ContinueNeeded() || step.status == Status::NoCredentials)
            << Describe(step);
        return step.ContinueNeeded();
    }

    TestRealm& realm = RealmEnvironment::Realm();
};

TEST_F(TrustedDelegationTest, ThePolicyDelegatesOnlyToAServiceTheKdcMarksOkAsDelegate) {
    const struct {
        bool delegate;
        bool whenTrusted;
        bool untrusted;  // delegated to HTTP/localhost as it is
        bool trusted;    // once it is ok-as-delegate
    } cases[] = {
        {true, false, true, true},
        {false, true, false, true},
        {false, false, false, false},
    };
    int caches = 0;
    for (const bool okAsDelegate : {false, true}) {
        if (okAsDelegate) {
            const harness::ProcessResult changed =
                realm.Kadmin("modprinc +ok_as_delegate HTTP/localhost\n");
            ASSERT_EQ(changed.exitCode, 0) << changed.output;
        }
        for (const auto& c : cases) {
            InitiatorOptions options;
            options.delegate = c.delegate;
            options.delegateWhenTrusted = c.whenTrusted;
            options.ticketCache = ForwardableCache("forwardable-" + std::to_string(++caches));
            EXPECT_EQ(Delegated(options), okAsDelegate ? c.trusted : c.untrusted)
                << "delegate " << c.delegate << ", when trusted " << c.whenTrusted
                << ", ok-as-delegate " << okAsDelegate;
        }
    }
}

}  // namespace
}  // namespace negauth::integration
