// negauth::Acceptor over the real backend and a throwaway realm: the keytab and the service
// chosen by option with no environment variable, creation that fails when Kerberos has no key,
// the mechanisms a configuration allows, channel bindings against python-gssapi and against the
// seam's own initiator, and UTF-8 end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include <negauth/Initiator.h>
#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/Process.h"
#include "harness/Tokens.h"
#include "platform/Platform.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::GssClient;
using harness::InteractiveProcess;
using harness::ProcessResult;
using harness::RealmUser;
using harness::TestRealm;
using harness::Utf16;

// The namespace-scope initialiser runs for its side effect: the realm environment is registered
// during static initialisation, ahead of the tests that ask for RealmEnvironment::Realm().
const bool kRealm = RealmEnvironment::Register();

// EncodeBase64 produces UTF-16 while Acceptor::Step takes UTF-8, hence the conversion. Base64 is
// pure ASCII, so the text keeps its length.
std::string Base64Text(const Bytes& bytes) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(bytes), text);
    return text;
}

// The way back from Base64Text: the reply token is UTF-8 text and is widened to UTF-16 first,
// which is what DecodeBase64 reads.
Bytes Decoded(const std::string& text) {
    return DecodeBase64(Utf16(text));
}

// The variable unset for as long as the object lives, and put back afterwards.
class UnsetVariable {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; a string
    // literal does.
    explicit UnsetVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            // Copied before unsetenv, because the pointer from getenv may not survive a change to
            // the environment. A variable set to an empty string still fills old_, so it comes
            // back empty rather than unset.
            old_ = value;
        }
        unsetenv(name);
    }
    // A variable that did not exist at construction is left alone here. The environment belongs to
    // the whole process, so code in other threads sees both the removal and the restoration.
    ~UnsetVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        }
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    UnsetVariable(const UnsetVariable&) = delete;
    UnsetVariable& operator=(const UnsetVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AcceptorApiTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, because the keytab it exports is only read
    // afterwards, by the creation test.
    static void SetUpTestSuite() {
        TestRealm& realm = RealmEnvironment::Realm();
        // A keytab that holds only the key of a service other than ours.
        const ProcessResult made = realm.Kadmin("ktadd -k " + realm.Path("foreign.keytab") +
                                                " HTTP/" + TestRealm::kForeignServiceHost + "\n");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    // Runs after the test body has returned, so its acceptors and configurations are already
    // destroyed. A block still counted here was leaked or is held by something that outlives the
    // test.
    void TearDown() override { EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted"; }

    static std::string Keytab() { return RealmEnvironment::Realm().Path("keytab"); }

    // Takes the options by value so that it can fill in the realm's keytab when none is named.
    // Tests that expect creation to fail call AcceptorConfig::Create themselves, since this
    // expects Ok. EXPECT is used because ASSERT cannot return from a function with a result; after
    // a failure the caller may get a null configuration.
    static std::shared_ptr<const AcceptorConfig> Config(AcceptorOptions options) {
        if (options.keytab.empty()) {
            options.keytab = Keytab();
        }
        AcceptorConfig::Created created = AcceptorConfig::Create(options);
        EXPECT_EQ(created.result.status, Status::Ok) << Describe(created.result);
        return created.config;
    }
};

// Steps the exchange until it ends: the acceptor's last result.
Result Exchange(Acceptor& acceptor, GssClient& client) {
    // The initiator speaks first, so its first step has no input.
    Bytes token = client.Step();
    // The bound stops two sides that keep answering each other from hanging the test. Raw NTLM,
    // for example, takes two acceptor steps: the negotiate message is answered with a challenge,
    // and the authenticate message ends the exchange.
    for (int leg = 0; leg < 4; ++leg) {
        Result result = acceptor.Step(Base64Text(token));
        if (!result.ContinueNeeded()) {
            // A successful last step may still carry a reply, with which the client verifies the
            // acceptor. Without delivering it, client.Complete() could not hold under mutual
            // authentication. What the client returns is dropped, since the acceptor has finished.
            if (result.Succeeded() && !result.replyToken.empty()) {
                client.Step(Decoded(result.replyToken));
            }
            return result;
        }
        token = client.Step(Decoded(result.replyToken));
    }
    // Four legs without an end: a default Result, with no user and no reply token.
    return {};
}

// With KRB5_KTNAME removed, the keytab path that Config puts into the options is what leads to the
// key.
TEST_F(AcceptorApiTest, KeytabAndServiceComeFromTheOptionsNotTheEnvironment) {
    const UnsetVariable keytabVariable("KRB5_KTNAME");
    // The empty principal leaves the service unnamed, the other names it in full; both must accept
    // the same client.
    for (const std::string principal : {"", "HTTP/localhost@TEST.LOCAL"}) {
        AcceptorOptions options;
        options.servicePrincipal = principal;
        options.mechanisms = AllowedMechanisms::KerberosOnly;
        Acceptor acceptor(Config(options));
        GssClient client = GssClient::KerberosFromCache();
        const Result result = Exchange(acceptor, client);
        ASSERT_EQ(result.status, Status::Ok) << Describe(result);
        EXPECT_TRUE(client.Complete()) << "the client checked the acceptor's reply";
        EXPECT_EQ(result.user, "alice");
        EXPECT_EQ(result.domain, "TEST.LOCAL");
        EXPECT_EQ(result.mechanism, Mechanism::Kerberos);
    }
}

TEST_F(AcceptorApiTest, CreationFailsWhenKerberosIsAllowedAndHasNoKey) {
    struct Case {
        std::string keytab;
        std::string principal;
        AllowedMechanisms mechanisms;
        Status expected;
    };
    const std::string missing = RealmEnvironment::Realm().Path("no-such.keytab");
    const std::string foreign = RealmEnvironment::Realm().Path("foreign.keytab");
    // Three ways to have no key: the file is absent, it holds another service's key, or it is the
    // realm's own but lacks the principal asked for. The last row reuses the absent file to show
    // that the allowed mechanisms decide whether a key is needed.
    const Case cases[] = {
        {missing, "", AllowedMechanisms::Negotiate, Status::NoKerberosKey},
        {missing, "", AllowedMechanisms::KerberosOnly, Status::NoKerberosKey},
        {foreign, "HTTP/localhost@TEST.LOCAL", AllowedMechanisms::Negotiate, Status::NoKerberosKey},
        {Keytab(), "HTTP/other@TEST.LOCAL", AllowedMechanisms::KerberosOnly, Status::NoKerberosKey},
        // NTLM alone needs no key.
        {missing, "", AllowedMechanisms::NtlmOnly, Status::Ok},
    };
    for (const Case& c : cases) {
        AcceptorOptions options;
        options.keytab = c.keytab;
        options.servicePrincipal = c.principal;
        options.mechanisms = c.mechanisms;
        // Called directly rather than through Config, which would report the expected failures as
        // errors.
        const AcceptorConfig::Created created = AcceptorConfig::Create(options);
        EXPECT_EQ(created.result.status, c.expected) << c.keytab << " " << c.principal;
        // A refused creation gives no configuration at all, so a caller cannot go on with one that
        // fails at its first token. The detail must name GSS-API as the source and carry a
        // message.
        if (c.expected != Status::Ok) {
            EXPECT_EQ(created.config, nullptr);
            EXPECT_EQ(created.result.detail.category, StatusCategory::NoCredentials);
            EXPECT_EQ(created.result.detail.source, NativeSource::GssApi);
            EXPECT_FALSE(created.result.detail.message.empty());
        }
    }
}

TEST_F(AcceptorApiTest, OnlyTheAllowedMechanismsComplete) {
    const RealmUser& alice = TestRealm::kAlice;
    // A SPNEGO client from alice's defaults offers Kerberos and NTLM; the raw ones offer one only.
    enum class Client { Kerberos, SpnegoNtlm, RawKerberos, RawNtlm };
    struct Case {
        AllowedMechanisms allowed;
        Client client;
        Status expected;
    };
    // A refused mechanism is LogonDenied's MechanismNotAllowed (401 with Negotiate), whether the
    // token offers it alone (refused before the services see it) or the exchange completed on it.
    const Case cases[] = {
        {AllowedMechanisms::Negotiate, Client::Kerberos, Status::Ok},
        {AllowedMechanisms::Negotiate, Client::SpnegoNtlm, Status::Ok},
        {AllowedMechanisms::KerberosOnly, Client::Kerberos, Status::Ok},
        {AllowedMechanisms::KerberosOnly, Client::SpnegoNtlm, Status::MechanismNotAllowed},
        {AllowedMechanisms::KerberosOnly, Client::RawNtlm, Status::MechanismNotAllowed},
        {AllowedMechanisms::NtlmOnly, Client::SpnegoNtlm, Status::Ok},
        {AllowedMechanisms::KerberosOnly, Client::RawKerberos, Status::Ok},
        {AllowedMechanisms::NtlmOnly, Client::RawKerberos, Status::MechanismNotAllowed},
    };
    for (const Case& c : cases) {
        AcceptorOptions options;
        options.mechanisms = c.allowed;
        Acceptor acceptor(Config(options));
        // The chain falls through to SpnegoNtlm as its last arm, so a new Client value needs an
        // arm of its own or it silently runs as SPNEGO with NTLM. Both NTLM clients name the
        // account as domain, one backslash, user.
        GssClient client =
            c.client == Client::Kerberos      ? GssClient::KerberosFromCache()
            : c.client == Client::RawKerberos ? GssClient::RawKerberosFromCache()
            : c.client == Client::RawNtlm
                ? GssClient::RawNtlm(std::string(TestRealm::kNtlmDomain) + "\\" + alice.name,
                                     alice.password)
                : GssClient::WithPassword(ClientMechanism::Ntlm,
                                          std::string(TestRealm::kNtlmDomain) + "\\" + alice.name,
                                          alice.password);
        // The row number comes from the address of c, which works because the loop binds a
        // reference into the array; with a copy the subtraction would be meaningless. The fourth
        // row gives 3.
        const int index = static_cast<int>(&c - cases);
        const Result result = Exchange(acceptor, client);
        EXPECT_EQ(result.status, c.expected) << index << ": " << Describe(result);
        if (c.expected == Status::Ok) {
            EXPECT_EQ(result.user, alice.name) << index;
            // One account, as both mechanisms name it; the MIT realm and the NTLM user file
            // vouch for no SIDs.
            const bool kerberos = result.mechanism == Mechanism::Kerberos;
            EXPECT_EQ(result.principal,
                      alice.name + "@" + (kerberos ? TestRealm::kRealm : TestRealm::kNtlmDomain))
                << index;
            // krb5's default auth_to_local rule maps the default realm's users to their name;
            // gss-ntlmssp 1.2 maps its user file's to none.
            EXPECT_EQ(result.localName, kerberos ? alice.name : "") << index;
            EXPECT_TRUE(result.userSid.empty() && result.groups.empty()) << index;
        } else {
            EXPECT_EQ(result.detail.category, StatusCategory::LogonDenied) << index;
            // Zero is SEC_E_OK, so a refusal that carried it could be taken for a success by code
            // that looks at the native status alone.
            EXPECT_NE(result.nativeStatus, 0) << index << ": never a success";
            EXPECT_TRUE(result.user.empty() && result.replyToken.empty()) << index;
        }
    }
}

// Channel bindings: the host's (RFC 5929 form), the client's own choice of none, the same or
// others, and the three policies.
const std::string kBindingsText = "tls-server-end-point:0123456789abcdef0123456789abcdef";
// Built from kBindingsText, which must stay defined above it: objects in one source file are
// initialised from top to bottom.
const Bytes kBindings(kBindingsText.begin(), kBindingsText.end());

enum class Bound { None, Same, Other };

// One row of the table that runs against two different initiators, so that both must lead the
// acceptor to the same status.
struct BindingCase {
    ChannelBindingPolicy policy;
    Bound client;
    Status expected;
};

// Off ignores what the client bound. WhenSupported accepts a client that bound nothing but refuses
// a mismatch. Required refuses both, with distinct statuses, so that a missing binding can be told
// from a wrong one.
const BindingCase kBindingCases[] = {
    {ChannelBindingPolicy::Off, Bound::None, Status::Ok},
    {ChannelBindingPolicy::Off, Bound::Same, Status::Ok},
    {ChannelBindingPolicy::Off, Bound::Other, Status::Ok},
    {ChannelBindingPolicy::WhenSupported, Bound::None, Status::Ok},
    {ChannelBindingPolicy::WhenSupported, Bound::Same, Status::Ok},
    {ChannelBindingPolicy::WhenSupported, Bound::Other, Status::BadBindings},
    {ChannelBindingPolicy::Required, Bound::None, Status::ChannelBindingsMissing},
    {ChannelBindingPolicy::Required, Bound::Same, Status::Ok},
    {ChannelBindingPolicy::Required, Bound::Other, Status::BadBindings},
};

// Bound::None also yields kBindings here, so callers test for None first and then pass no bindings
// at all.
Bytes ClientBindings(Bound bound) {
    if (bound == Bound::Other) {
        Bytes other = kBindings;
        // Flipping the lowest bit turns the final 'f' (0x66) into 'g' (0x67). The length stays the
        // same, so the content alone makes the mismatch.
        other.back() ^= 1;
        return other;
    }
    return kBindings;
}

// Makes the bindings fit for a command-line argument: two lowercase digits per byte, high half
// first, so 't' (0x74) becomes "74".
std::string Hex(const Bytes& bytes) {
    std::ostringstream hex;
    for (std::uint8_t byte : bytes) {
        hex << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
    }
    return hex.str();
}

TEST_F(AcceptorApiTest, ChannelBindingsPolicyAgainstPythonGssapi) {
    for (const BindingCase& c : kBindingCases) {
        AcceptorOptions options;
        options.channelBindings = c.policy;
        Acceptor acceptor(Config(options), kBindings);
        std::vector<std::string> argv = {NEGAUTH_PYTHON3, NEGAUTH_GSS_PEER, "initiate"};
        // Without the extra argument the peer binds nothing, which is how Bound::None reaches it.
        if (c.client != Bound::None) {
            argv.push_back(Hex(ClientBindings(c.client)));
        }
        InteractiveProcess peer(argv);
        std::istringstream line(peer.ReadLine());
        std::string kind;
        std::string token;
        line >> kind >> token;
        // Fatal, because without a token there is nothing to step and the later reads would wait
        // on a peer that is out of order.
        ASSERT_EQ(kind, "TOKEN");
        // A single step is enough: the Kerberos client's first token already carries its ticket,
        // so the acceptor decides at once.
        const Result result = acceptor.Step(token);
        EXPECT_EQ(result.status, c.expected)
            << static_cast<int>(c.policy) << "/" << static_cast<int>(c.client) << ": "
            << Describe(result);
        if (result.Succeeded()) {
            peer.WriteLine("TOKEN " + result.replyToken);
            // rfind with position 0 matches at the start of the line or not at all, so this is a
            // prefix test and text after DONE does not matter.
            EXPECT_EQ(peer.ReadLine().rfind("DONE", 0), 0u) << "the client accepted the reply";
        } else {
            EXPECT_TRUE(result.replyToken.empty() && result.user.empty());
        }
    }
}

// The seam's own initiator, binding through a SECBUFFER_CHANNEL_BINDINGS buffer in its input
// descriptor as the classes' acceptor does.
class SeamInitiator {
public:
    explicit SeamInitiator(std::optional<Bytes> bindings) {
        platform::TimeStamp expiry{};
        // With neither a principal nor an identity record, the credential is that of the process's
        // default identity.
        EXPECT_EQ(platform::AcquireCredentialsHandleW(
                      nullptr, u"Negotiate", platform::SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                      nullptr, nullptr, &credential_, &expiry),
                  platform::SEC_E_OK);
        if (bindings) {
            platform::SEC_CHANNEL_BINDINGS record{};
            // The data follows the record directly, and its offset counts from the start of the
            // record; for kBindings that is 53 bytes after the header. The address fields stay
            // zero from the initialisation, so no addresses are bound.
            record.cbApplicationDataLength = static_cast<platform::ULONG>(bindings->size());
            record.dwApplicationDataOffset = sizeof record;
            block_.resize(sizeof record);
            std::memcpy(block_.data(), &record, sizeof record);
            block_.insert(block_.end(), bindings->begin(), bindings->end());
        }
    }
    // The context goes first, since it was established with the credential.
    ~SeamInitiator() {
        platform::DeleteSecurityContext(&context_);
        platform::FreeCredentialsHandle(&credential_);
    }
    // Copies would release the same two handles twice.
    SeamInitiator(const SeamInitiator&) = delete;
    SeamInitiator& operator=(const SeamInitiator&) = delete;

    // Meant to be called once per object: the null current context starts a new one each time, and
    // a second call would overwrite the handle in context_ that the destructor releases.
    Bytes FirstToken() {
        using namespace platform;
        SecBuffer input[2] = {
            {0, SECBUFFER_TOKEN, nullptr},
            {static_cast<ULONG>(block_.size()), SECBUFFER_CHANNEL_BINDINGS, block_.data()}};
        // The bindings entry comes second so that a count of 1 hides it when there are none. The
        // array points into block_, which does not change after construction.
        SecBufferDesc inputDescriptor{SECBUFFER_VERSION, block_.empty() ? 1u : 2u, input};
        // Starts without a buffer because ISC_REQ_ALLOCATE_MEMORY makes the package allocate one,
        // which FreeContextBuffer must then release.
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputDescriptor{SECBUFFER_VERSION, 1, &output};
        ULONG attributes = 0;
        TimeStamp expiry{};
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credential_, nullptr, u"HTTP/localhost", ISC_REQ_MUTUAL_AUTH | ISC_REQ_ALLOCATE_MEMORY,
            0, SECURITY_NATIVE_DREP, &inputDescriptor, 0, &context_, &outputDescriptor, &attributes,
            &expiry);
        // Mutual authentication leaves the initiator waiting for the acceptor's reply, so even a
        // good first call does not end in SEC_E_OK.
        EXPECT_EQ(status, SEC_I_CONTINUE_NEEDED);
        const auto* bytes = static_cast<const std::uint8_t*>(output.pvBuffer);
        // Copied out before the package's block is freed on the next line.
        Bytes token(bytes, bytes + output.cbBuffer);
        FreeContextBuffer(output.pvBuffer);
        return token;
    }

private:
    platform::CredHandle credential_{};
    platform::CtxtHandle context_{};
    Bytes block_;
};

TEST_F(AcceptorApiTest, ChannelBindingsPolicyAgainstTheSeamInitiator) {
    for (const BindingCase& c : kBindingCases) {
        AcceptorOptions options;
        options.channelBindings = c.policy;
        Acceptor acceptor(Config(options), kBindings);
        // None becomes an empty optional, so no bindings buffer is passed at all, which differs
        // from passing an empty one.
        SeamInitiator client(c.client == Bound::None ? std::nullopt
                                                     : std::optional(ClientBindings(c.client)));
        const Result result = acceptor.Step(Base64Text(client.FirstToken()));
        EXPECT_EQ(result.status, c.expected)
            << static_cast<int>(c.policy) << "/" << static_cast<int>(c.client) << ": "
            << Describe(result);
    }
}

// gss-ntlmssp refuses an NTLM client that bound other channel bindings as it refuses a wrong
// response: GSS_S_DEFECTIVE_TOKEN, "Permission denied", which the mapping reads as LogonDenied,
// not BadBindings (the README says so). Kerberos' BadBindings is above.
TEST_F(AcceptorApiTest, NtlmWithOtherBindingsIsLogonDenied) {
    const RealmUser& alice = TestRealm::kAlice;
    struct Case {
        Bound client;
        Status expected;
    };
    for (const Case& c : {Case{Bound::Same, Status::Ok}, Case{Bound::Other, Status::LogonDenied}}) {
        AcceptorOptions options;
        options.channelBindings = ChannelBindingPolicy::WhenSupported;
        Acceptor acceptor(Config(options), kBindings);
        InitiatorOptions outbound;
        outbound.mechanisms = AllowedMechanisms::NtlmOnly;
        outbound.channelBindings = ClientBindings(c.client);
        Initiator client(TestRealm::kNtlmDomain, alice.name, alice.password, outbound);
        Result sent = client.Step();
        Result answer;
        // Stepped by hand because both sides are the library's own. When the acceptor ends first,
        // the break leaves sent still asking to continue, which keeps the block after the loop
        // from delivering the same token twice.
        for (int leg = 0; leg < 3 && sent.ContinueNeeded(); ++leg) {
            answer = acceptor.Step(sent.replyToken);
            if (!answer.ContinueNeeded()) {
                break;
            }
            sent = client.Step(answer.replyToken);
        }
        // The client may finish while producing its last token, which ends the loop before that
        // token is sent. It is delivered here, and the acceptor's verdict comes from this step.
        if (!sent.ContinueNeeded() && !sent.replyToken.empty()) {
            answer = acceptor.Step(sent.replyToken);
        }
        EXPECT_EQ(answer.status, c.expected) << Describe(answer);
        // Checked for both rows, so that the refusal is known to come from NTLM and not from
        // another mechanism or an earlier stage.
        EXPECT_EQ(answer.detail.mechanism, Mechanism::Ntlm) << Describe(answer);
    }
}

TEST_F(AcceptorApiTest, Utf8EndToEnd) {
    const RealmUser& nonBmp = TestRealm::kNonBmp;
    // Guards the test's own premise. The character takes four bytes in UTF-8 and the surrogate
    // pair D834 DD1E in UTF-16, so a conversion that handles single units alone would damage the
    // name.
    ASSERT_NE(nonBmp.name.find("\xF0\x9D\x84\x9E"), std::string::npos) << "U+1D11E in the name";
    const auto config = Config({});
    {
        Acceptor acceptor(config);
        GssClient client = GssClient::WithPassword(
            ClientMechanism::Kerberos, nonBmp.name + "@" + TestRealm::kRealm, nonBmp.password);
        const Result result = Exchange(acceptor, client);
        ASSERT_EQ(result.status, Status::Ok) << Describe(result);
        EXPECT_EQ(result.user, nonBmp.name);
        EXPECT_EQ(result.domain, TestRealm::kRealm);
    }
    struct Case {
        std::string text;
        Status expected;
    };
    // The rows follow the order in which the text is judged: first as UTF-8, then as base64, then
    // as a token. ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids; YWJj decodes
    // cleanly to "abc" and fails at the last stage.
    const Case refused[] = {
        {"YWJj\xC0\xAF", Status::InvalidText},  // an overlong '/'
        {"YW\xED\xA0\x80Jj", Status::InvalidText},
        {"not base64!", Status::InvalidTokenText},
        {"YWJj\xC3\xA9", Status::InvalidTokenText},  // well-formed, but not ASCII
        {"YWJj", Status::InvalidToken},              // base64, but no Negotiate token
    };
    for (const Case& c : refused) {
        Acceptor acceptor(config);
        const Result result = acceptor.Step(c.text);
        EXPECT_EQ(result.status, c.expected) << c.text << ": " << Describe(result);
        // Demands a message for InvalidText alone; for the other statuses the condition holds
        // whether or not there is one.
        EXPECT_FALSE(result.detail.message.empty() && c.expected == Status::InvalidText);
    }
}

TEST_F(AcceptorApiTest, ConfigsForTwoServicesServeSideBySideAndOutliveNoExchange) {
    // A weak pointer watches the configuration without keeping it alive, so expiry shows when the
    // last owner has gone.
    std::weak_ptr<const AcceptorConfig> watched;
    // Declared outside the block, with no configuration yet, so that the acceptor assigned to it
    // can outlive the local shared pointers.
    Acceptor ntlm(nullptr);
    {
        AcceptorOptions kerberos;
        kerberos.mechanisms = AllowedMechanisms::KerberosOnly;
        AcceptorOptions ntlmOnly;
        ntlmOnly.mechanisms = AllowedMechanisms::NtlmOnly;
        const auto kerberosConfig = Config(kerberos);
        const auto ntlmConfig = Config(ntlmOnly);
        watched = ntlmConfig;
        Acceptor first(kerberosConfig);
        GssClient client = GssClient::KerberosFromCache();
        EXPECT_EQ(Exchange(first, client).status, Status::Ok);
        // Once the block ends, this acceptor's reference is what keeps the NTLM configuration
        // alive.
        ntlm = Acceptor(ntlmConfig);
    }
    EXPECT_FALSE(watched.expired()) << "the exchange holds its configuration";
    GssClient client = GssClient::WithPassword(
        ClientMechanism::Ntlm, std::string(TestRealm::kNtlmDomain) + "\\" + TestRealm::kAlice.name,
        TestRealm::kAlice.password);
    EXPECT_EQ(Exchange(ntlm, client).status, Status::Ok);
    // Replacing the acceptor drops that last reference. Were the configuration also held in a
    // cache or a global, the next check would fail.
    ntlm = Acceptor(nullptr);
    EXPECT_TRUE(watched.expired());
    // The same text gives InvalidToken with a configuration; without one, the missing
    // configuration is what gets reported.
    EXPECT_EQ(Acceptor(nullptr).Step("YWJj").status, Status::InvalidParameter);
}

}  // namespace
}  // namespace negauth::integration
