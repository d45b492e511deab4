// negauth::Initiator over the real backend: against the library's acceptor class, where Kerberos
// alone must never turn into NTLM, against python-gssapi's acceptor with and without channel
// bindings, and against negauth::Acceptor in UTF-8 end to end.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Initiator.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "auth/classes/LocalMemory.h"
#include "harness/Process.h"
#include "harness/Tokens.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::FromBase64;
using harness::InteractiveProcess;
using harness::RealmUser;
using harness::TestRealm;
using harness::Utf16;

// The call sits in a namespace-scope initialiser so that registration runs before main starts the
// tests; the constant itself is not read here.
const bool kRealm = RealmEnvironment::Register();

// Known to gss-ntlmssp's user file only: NTLM can sign it in, Kerberos cannot.
const RealmUser kNtlmOnly{"ntlm-only", "ntlm-only-Passw0rd"};

// Turns each UTF-16 unit into one char, which is right only for ASCII such as the Base64 replies
// passed here. A missing text becomes an empty string.
std::string Narrow(const Text& text) {
    return text ? std::string(text->begin(), text->end()) : std::string();
}

struct Exchange {
    Result client;  // the initiator's last step
    // Keeps this default when the initiator refuses at its first step and the server never runs,
    // so SEC_E_OK alone does not prove a sign-in.
    std::int32_t server = SEC_E_OK;
    std::u16string user;
};

// Token by token against NegotiateAuthenticator, until a side fails or the client is done.
Exchange RunAgainstOurAcceptor(Initiator& initiator) {
    Exchange exchange;
    NegotiateAuthenticator server;
    exchange.client = initiator.Step();
    // The limit of five legs ends an exchange in which both sides keep asking for more. A token
    // goes to the server only while the client reports ContinueNeeded; one returned with any other
    // status stays in exchange.client.
    for (int leg = 0; leg < 5 && exchange.client.ContinueNeeded(); ++leg) {
        const auto token = FromBase64(Utf16(exchange.client.replyToken));
        Text reply;
        Text user;
        Text domain;
        exchange.server =
            server.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
        // Overwritten on each leg, so after the loop it holds the answer of the server's last
        // step, empty if that step named nobody.
        exchange.user = user.value_or(u"");
        // Leaving before the client steps again keeps its status at ContinueNeeded. No case
        // expects that status, so a failure on the server's side cannot pass for a refusal by the
        // initiator.
        if (exchange.server != SEC_E_OK && exchange.server != SEC_I_CONTINUE_NEEDED) {
            break;
        }
        // Runs after SEC_E_OK too: the server's final reply can carry its proof to the client,
        // which is not done until it has read it.
        exchange.client = initiator.Step(Narrow(reply));
    }
    server.Dispose();
    return exchange;
}

// One sign-in and the outcome expected of the initiator's last step. The mechanism matters in
// refusals as well: Kerberos with LogonDenied says who refused, None says that no mechanism was
// settled on.
struct MechanismCase {
    const char* label;
    std::string domain;
    RealmUser user;  // an empty name: the thread's own identity (alice's ticket cache)
    std::string target;
    AllowedMechanisms mechanisms;
    Status status;
    Mechanism mechanism;
};

// GoogleTest finds this overload through the parameter's namespace; without it, a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const MechanismCase& param, std::ostream* out) {
    *out << param.label;
}

class InitiatorMechanismTest : public ::testing::TestWithParam<MechanismCase> {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(NegotiateAuthenticator::InitializeAuthenticator(), 0);
        // Opened for appending so that users already in the file stay. The stream is a temporary,
        // closed at the end of this statement, so the line is written out before the first case
        // runs.
        std::ofstream(RealmEnvironment::Realm().Path("ntlm-users"), std::ios::app)
            << TestRealm::kNtlmDomain << ":" << kNtlmOnly.name << ":" << kNtlmOnly.password << "\n";
    }
    // Runs after the test body's locals are destroyed, so the initiator has already released what
    // it held. The counter is global and is read here, not reset.
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }
};

TEST_P(InitiatorMechanismTest, UsesOnlyTheAllowedMechanism) {
    const MechanismCase& c = GetParam();
    InitiatorOptions options;
    options.target = c.target;
    options.mechanisms = c.mechanisms;
    // An empty user name selects the constructor without credentials, which signs in as the
    // thread's own identity; the case's domain is then unused.
    Initiator initiator = c.user.name.empty()
                              ? Initiator(options)
                              : Initiator(c.domain, c.user.name, c.user.password, options);
    const Exchange exchange = RunAgainstOurAcceptor(initiator);
    EXPECT_EQ(exchange.client.status, c.status) << Describe(exchange.client);
    EXPECT_EQ(exchange.client.mechanism, c.mechanism) << Describe(exchange.client);
    // The server's side is compared only on success, because after a refusal it may not have run
    // at all. The empty token in the other branch shows that a refusing initiator gives the caller
    // nothing to send, not even a first NTLM message.
    if (c.status == Status::Ok) {
        EXPECT_EQ(exchange.server, SEC_E_OK);
        EXPECT_EQ(exchange.user, Utf16(c.user.name.empty() ? "alice" : c.user.name));
    } else {
        EXPECT_TRUE(exchange.client.replyToken.empty());
    }
}

// The service@host form that GSS-API uses for host-based service names.
const std::string kService = std::string("HTTP@") + TestRealm::kServiceHost;

// The first two cases differ only in the allowed mechanisms, so their different outcomes come from
// that option alone. The lambda at the end makes each label part of the test's name, so labels
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Realm, InitiatorMechanismTest,
    ::testing::Values(
        // Without a target only NTLM can run, and Negotiate lets it; Kerberos alone refuses.
        MechanismCase{"NegotiateWithoutTargetIsNtlm", "TEST", kNtlmOnly, "",
                      AllowedMechanisms::Negotiate, Status::Ok, Mechanism::Ntlm},
        MechanismCase{"KerberosOnlyWithoutTarget", "TEST", kNtlmOnly, "",
                      AllowedMechanisms::KerberosOnly, Status::TargetUnknown, Mechanism::None},
        MechanismCase{"KerberosOnlyOwnIdentityWithoutTarget",
                      "",
                      {},
                      "",
                      AllowedMechanisms::KerberosOnly,
                      Status::TargetUnknown,
                      Mechanism::None},
        // A user Kerberos does not know is refused with Kerberos' reason, not signed in by NTLM.
        MechanismCase{"KerberosOnlyUserWithoutPrincipal", TestRealm::kRealm, kNtlmOnly, kService,
                      AllowedMechanisms::KerberosOnly, Status::LogonDenied, Mechanism::Kerberos},
        MechanismCase{"KerberosOnlyWithPassword", TestRealm::kRealm, TestRealm::kAlice, kService,
                      AllowedMechanisms::KerberosOnly, Status::Ok, Mechanism::Kerberos},
        MechanismCase{"KerberosOnlyOwnIdentity",
                      "",
                      {},
                      kService,
                      AllowedMechanisms::KerberosOnly,
                      Status::Ok,
                      Mechanism::Kerberos},
        MechanismCase{"KerberosOnlyBeyondTheBmp", TestRealm::kRealm, TestRealm::kNonBmp, kService,
                      AllowedMechanisms::KerberosOnly, Status::Ok, Mechanism::Kerberos},
        MechanismCase{"NtlmOnlyWithoutTarget", "TEST", TestRealm::kNonBmp, "",
                      AllowedMechanisms::NtlmOnly, Status::Ok, Mechanism::Ntlm},
        // A target asks for proof of the server, which NTLM cannot give.
        MechanismCase{"NtlmOnlyWithTarget", "TEST", TestRealm::kAlice, kService,
                      AllowedMechanisms::NtlmOnly, Status::UnsupportedFunction, Mechanism::None}),
    [](const auto& info) { return std::string(info.param.label); });

// One answer of the peer process, split at blanks. For an ERROR line, token and bound merely catch
// the next two words; the full message is in raw.
struct PeerLine {
    std::string kind;  // TOKEN, DONE or ERROR
    std::string token;
    std::string bound;  // DONE: bound or unbound
    std::string raw;
};

// A DONE line has one more field than a TOKEN line, a name, which is read and dropped. "DONE alice
// - bound" gives kind DONE, an empty token and bound "bound"; an empty line leaves kind empty.
PeerLine Read(InteractiveProcess& peer) {
    PeerLine line;
    line.raw = peer.ReadLine();
    std::istringstream words(line.raw);
    std::string name;
    words >> line.kind;
    if (line.kind == "DONE") {
        words >> name;
    }
    words >> line.token >> line.bound;
    // The dash stands for an empty token. Were the field left out, the word after it would be read
    // as the token.
    if (line.token == "-") {
        line.token.clear();
    }
    return line;
}

// Two digits a byte, high half first, so that binary bindings can travel as a command-line
// argument: 'a' is 0x61 and becomes "61".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Builds bindings in the tls-server-end-point form: the 21-byte prefix, then 32 copies of one byte
// in place of a certificate's hash, 53 bytes in all. EndPoint('a') and EndPoint('b') thus differ
// in the hash alone.
std::vector<std::uint8_t> EndPoint(char hashByte) {
    const std::string prefix = "tls-server-end-point:";
    std::vector<std::uint8_t> data(prefix.begin(), prefix.end());
    data.insert(data.end(), 32, static_cast<std::uint8_t>(hashByte));
    return data;
}

struct BindingCase {
    const char* label;
    // No value means that the peer is started without a bindings argument; for the initiator an
    // empty vector says the same.
    std::optional<std::vector<std::uint8_t>> peer;
    std::vector<std::uint8_t> ours;
    const char* peerAnswer;  // DONE or ERROR
    const char* bound;       // DONE: what the peer says of the bindings
};

void PrintTo(const BindingCase& param, std::ostream* out) {
    *out << param.label;
}

class InitiatorBindingTest : public ::testing::TestWithParam<BindingCase> {
protected:
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }
};

TEST_P(InitiatorBindingTest, PythonGssapiAcceptorChecksOurBindings) {
    const BindingCase& c = GetParam();
    std::vector<std::string> argv = {NEGAUTH_PYTHON3, NEGAUTH_GSS_PEER, "accept"};
    if (c.peer) {
        argv.push_back(Hex(*c.peer));
    }
    InteractiveProcess peer(argv);
    InitiatorOptions options;
    options.target = kService;
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    options.channelBindings = c.ours;
    Initiator initiator(TestRealm::kRealm, TestRealm::kAlice.name, TestRealm::kAlice.password,
                        options);
    Result step = initiator.Step();
    PeerLine answer;
    // If the first step fails, the loop is skipped and answer.kind stays empty, which matches
    // neither DONE nor ERROR, so the test fails.
    for (int leg = 0; leg < 4 && step.ContinueNeeded(); ++leg) {
        peer.WriteLine("TOKEN " + (step.replyToken.empty() ? "-" : step.replyToken));
        answer = Read(peer);
        // ERROR or an unreadable answer ends the exchange here with the initiator still waiting,
        // which is why its status is checked only after DONE.
        if (answer.kind != "TOKEN" && answer.kind != "DONE") {
            break;
        }
        // Also runs after DONE, whose token lets the initiator verify the peer and reach Ok.
        step = initiator.Step(answer.token);
    }
    EXPECT_EQ(answer.kind, c.peerAnswer) << answer.raw;
    if (answer.kind == "DONE") {
        EXPECT_EQ(answer.bound, c.bound);
        EXPECT_EQ(step.status, Status::Ok) << Describe(step);
        EXPECT_EQ(step.mechanism, Mechanism::Kerberos);
    }
}

// Only two bindings that differ make the peer fail. If either side has none, the sign-in succeeds
// and the peer reports it as unbound, so a caller that insists on bindings has to look at that
// report.
INSTANTIATE_TEST_SUITE_P(
    PythonGssapi, InitiatorBindingTest,
    ::testing::Values(BindingCase{"Right", EndPoint('a'), EndPoint('a'), "DONE", "bound"},
                      BindingCase{"Wrong", EndPoint('a'), EndPoint('b'), "ERROR", ""},
                      BindingCase{"NoneFromUs", EndPoint('a'), {}, "DONE", "unbound"},
                      BindingCase{"NoneAtThePeer", std::nullopt, EndPoint('a'), "DONE", "unbound"},
                      BindingCase{"NoneAtAll", std::nullopt, {}, "DONE", "unbound"}),
    [](const auto& info) { return std::string(info.param.label); });

// The bindings each side holds, where an empty vector means none, and the acceptor's policy for
// comparing them.
struct EndToEndCase {
    const char* label;
    std::vector<std::uint8_t> ours;
    std::vector<std::uint8_t> acceptors;
    ChannelBindingPolicy policy;
    Status acceptor;  // the acceptor's last result
};

void PrintTo(const EndToEndCase& param, std::ostream* out) {
    *out << param.label;
}

class InitiatorAcceptorTest : public ::testing::TestWithParam<EndToEndCase> {
protected:
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }
};

// Both UTF-8 classes token by token, with a name beyond the BMP (U+1D11E): no UTF-16 on the way.
TEST_P(InitiatorAcceptorTest, ANameBeyondTheBmpEndToEndWithChannelBindings) {
    const EndToEndCase& c = GetParam();
    AcceptorOptions acceptorOptions;
    acceptorOptions.keytab = RealmEnvironment::Realm().Path("keytab");
    acceptorOptions.mechanisms = AllowedMechanisms::KerberosOnly;
    acceptorOptions.channelBindings = c.policy;
    const AcceptorConfig::Created created = AcceptorConfig::Create(acceptorOptions);
    // An assertion that stops the test, because the acceptor below is built from this config.
    ASSERT_EQ(created.result.status, Status::Ok) << Describe(created.result);
    // The policy belongs to the shared config, while the expected bindings are given to each
    // acceptor, as they depend on the connection.
    Acceptor acceptor(created.config, c.acceptors);

    InitiatorOptions options;
    options.target = kService;
    options.mechanisms = AllowedMechanisms::KerberosOnly;
    options.channelBindings = c.ours;
    const RealmUser& user = TestRealm::kNonBmp;
    Initiator initiator(TestRealm::kRealm, user.name, user.password, options);

    Result client = initiator.Step();
    Result server;
    for (int leg = 0; leg < 4 && client.ContinueNeeded(); ++leg) {
        server = acceptor.Step(client.replyToken);
        // A refusal leaves the client at ContinueNeeded, so the checks below look at its status
        // only when the acceptor is expected to succeed.
        if (!server.Succeeded() && !server.ContinueNeeded()) {
            break;
        }
        client = initiator.Step(server.replyToken);
    }
    EXPECT_EQ(server.status, c.acceptor) << Describe(server);
    if (c.acceptor == Status::Ok) {
        // Compared byte for byte with the UTF-8 name given to the initiator, so a character lost
        // or replaced on either side would show.
        EXPECT_EQ(server.user, user.name);
        EXPECT_EQ(server.domain, TestRealm::kRealm);
        EXPECT_EQ(client.status, Status::Ok)
            << "the acceptor's reply proved it: " << Describe(client);
        EXPECT_EQ(client.mechanism, Mechanism::Kerberos);
    } else {
        // The user's password and ticket are good in the refused cases too; the name must still be
        // withheld when the bindings fail the policy.
        EXPECT_TRUE(server.user.empty());
    }
}

// NoneWhereRequired and NoneWhenSupported have the same bindings, so the policy alone decides
// between refusal and success. WhenSupported forgives missing bindings but not different ones: 'b'
// against 'a' is BadBindings. With the policy Off, the client's 'b' is accepted by an acceptor
// that holds none.
INSTANTIATE_TEST_SUITE_P(
    Utf8, InitiatorAcceptorTest,
    ::testing::Values(EndToEndCase{"Bound", EndPoint('a'), EndPoint('a'),
                                   ChannelBindingPolicy::Required, Status::Ok},
                      EndToEndCase{"OtherBindings", EndPoint('b'), EndPoint('a'),
                                   ChannelBindingPolicy::WhenSupported, Status::BadBindings},
                      EndToEndCase{"NoneWhereRequired",
                                   {},
                                   EndPoint('a'),
                                   ChannelBindingPolicy::Required,
                                   Status::ChannelBindingsMissing},
                      EndToEndCase{"NoneWhenSupported",
                                   {},
                                   EndPoint('a'),
                                   ChannelBindingPolicy::WhenSupported,
                                   Status::Ok},
                      EndToEndCase{
                          "NoPolicy", EndPoint('b'), {}, ChannelBindingPolicy::Off, Status::Ok}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace negauth::integration
