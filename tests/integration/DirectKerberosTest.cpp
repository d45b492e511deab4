// The direct Kerberos path against the GSS-API path it shortcuts: every token of the corpus
// (the MIT initiator's and python-gssapi's, several key types, with and without mutual
// authentication and channel bindings, for the wrong service, skewed, with an expired ticket,
// without an authenticator subkey, altered byte by byte)
// goes through both on a credential without a replay cache, and both give the same status,
// attributes, lifetime, client and reply shape; the direct path never accepts what GSS-API
// refuses. The tokens it must leave to GSS-API are shown to reach GSS-API, and the replay cache
// or store is one for both paths.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include <negauth/NegotiateAuthenticator.h>
#include "common/Utf8Codec.h"
#include "harness/DerBuilder.h"
#include "harness/GssClient.h"
#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"
#include "harness/Tokens.h"
#include "platform/posix/MemoryKeytab.h"
#include "platform/posix/krb5direct/Der.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"
#include "tests/integration/support/DirectSeam.h"
#include "tests/integration/support/HandMadeApRequest.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

namespace direct = platform::posix::krb5direct;
using harness::Cat;
using harness::GssClient;
using harness::InteractiveProcess;
using harness::ScopedEnvironment;
using harness::TemporaryDirectory;
using harness::TestRealm;
using harness::Tlv;

const bool kRealm = RealmEnvironment::Register();

std::uint64_t FallbackCount(direct::Fallback why) {
    return direct::ReadDirectCounts().fallbacks[static_cast<std::size_t>(why)];
}

// The fall backs counted since `before`, by their numbers.
std::string MovedSince(const direct::DirectCounts& before) {
    const direct::DirectCounts now = direct::ReadDirectCounts();
    std::string moved;
    for (std::size_t i = 0; i < now.fallbacks.size(); ++i) {
        if (now.fallbacks[i] != before.fallbacks[i]) {
            moved += (moved.empty() ? "" : ",") + std::to_string(i);
        }
    }
    return moved.empty() ? "none" : moved;
}

std::string Hex(direct::ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// A reply with its random parts left out: SPNEGO's fields as they are, the Kerberos token's
// framing and message type, an unframed token (DCE style's bare AP-REP, another mechanism's) by
// its first byte: its length varies with the DER of its random sequence number and time.
std::string KerberosShape(direct::ByteView token) {
    direct::DerItem framed;
    direct::DerItem oid;
    if (!direct::ReadTagged(token, 0x60, framed)) {
        return token.empty() ? "token:empty" : "token:" + Hex(token.first(1));
    }
    direct::ByteView inner = framed.content;
    if (!direct::ReadTagged(inner, 0x06, oid) || inner.size() < 3) {
        return "bad-kerberos:" + Hex(framed.whole);
    }
    return "krb5(" + Hex(oid.content) + " " + Hex(inner.first(3)) + ")";
}

std::string ShapeOf(const Bytes& reply) {
    if (reply.empty()) {
        return "none";
    }
    direct::ByteView bytes(reply);
    direct::DerItem choice;
    direct::DerItem sequence;
    if (reply[0] != 0xA1) {
        return KerberosShape(bytes);
    }
    if (!direct::ReadTagged(bytes, 0xA1, choice)) {
        return "bad:" + Hex(reply);
    }
    direct::ByteView body = choice.content;
    if (!direct::ReadTagged(body, 0x30, sequence)) {
        return "bad:" + Hex(reply);
    }
    std::string shape = "negTokenResp";
    direct::ByteView fields = sequence.content;
    direct::DerItem field;
    while (direct::ReadItem(fields, field)) {
        direct::ByteView inside = field.content;
        direct::DerItem octets;
        if (field.tag == 0xA2 && direct::ReadTagged(inside, 0x04, octets)) {
            shape += " " + KerberosShape(octets.content);
        } else {
            shape += " " + Hex(field.whole);
        }
    }
    return shape;
}

// `token` through GSS-API alone, then through the direct path: the same answer. The direct
// leg's outcome.
LegOutcome ExpectSameAnswer(CredHandle* credential, const Bytes& token,
                            const std::optional<HostBindings>& bindings, const std::string& label) {
    const LegOutcome gss = AcceptLeg(credential, token, bindings, false);
    const LegOutcome taken = AcceptLeg(credential, token, bindings, true);
    const std::string both =
        label + "\n  GSS-API: " + Describe(gss) + "\n  direct:  " + Describe(taken);
    EXPECT_FALSE(gss.direct) << both;
    EXPECT_EQ(taken.status, gss.status) << both;
    EXPECT_TRUE(!taken.direct || gss.status == SEC_E_OK)
        << "the direct path accepted what GSS-API refused: " << both;
    EXPECT_EQ(taken.attributes, gss.attributes) << both;
    EXPECT_EQ(taken.bound, gss.bound) << both;
    EXPECT_EQ(taken.account.has_value(), gss.account.has_value()) << both;
    if (taken.account && gss.account) {
        EXPECT_EQ(taken.account->name, gss.account->name) << both;
        EXPECT_EQ(taken.account->domain, gss.account->domain) << both;
    }
    if (gss.status == SEC_E_OK) {
        // Whole seconds, each read against its own clock a moment apart; the clock skew that
        // GSS-API adds (minutes) is what this tells apart.
        EXPECT_NEAR(static_cast<double>(taken.lifetime), static_cast<double>(gss.lifetime), 5.0)
            << both;
    }
    EXPECT_EQ(ShapeOf(taken.reply), ShapeOf(gss.reply)) << both;
    return taken;
}

// SPNEGO's NegTokenInit with these mechanisms (OID items), the mechanism token and any fields
// after it.
Bytes NegTokenInit(const Bytes& mechanisms, const Bytes& mechanismToken, const Bytes& after = {}) {
    const Bytes spnego = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
    return Tlv(
        0x60,
        Cat({spnego, Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, mechanisms)),
                                              Tlv(0xA2, Tlv(0x04, mechanismToken)), after})))}));
}

const Bytes kKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kMicrosoftOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x82, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kNtlmOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};

class DirectKerberosTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(credential.status(), SEC_E_OK); }

    // No replay cache: the same token can go through both paths.
    KeytabCredential credential{NEGAUTH_ACCEPTOR_REPLAY_GUARDED};
};

TEST_F(DirectKerberosTest, MitInitiatorTokensAreTakenDirectlyAndItsClientVerifiesTheReply) {
    struct Client {
        const char* label;
        GssClient (*make)();
    };
    for (const Client& kind :
         {Client{"SPNEGO", [] { return GssClient::KerberosFromCache(); }},
          Client{"raw Kerberos", [] { return GssClient::RawKerberosFromCache(); }}}) {
        GssClient client = kind.make();
        const LegOutcome taken =
            ExpectSameAnswer(credential.handle(), client.Step(), std::nullopt, kind.label);
        EXPECT_TRUE(taken.direct) << kind.label;
        ASSERT_EQ(taken.status, SEC_E_OK) << kind.label;
        ASSERT_TRUE(taken.account.has_value());
        EXPECT_EQ(taken.account->name, u"alice");
        EXPECT_EQ(taken.account->domain, u"TEST.LOCAL");
        // MIT's initiator checks the AP-REP: the keys and the sequence number are right.
        EXPECT_TRUE(client.Step(taken.reply).empty());
        EXPECT_TRUE(client.Complete()) << kind.label;

        // One byte of the reply's encrypted part altered: the client refuses it.
        GssClient other = kind.make();
        LegOutcome second = AcceptLeg(credential.handle(), other.Step(), std::nullopt, true);
        ASSERT_TRUE(second.direct);
        second.reply[second.reply.size() - 8] ^= 0x01;
        Bytes ignored;
        EXPECT_TRUE(other.TryStep(second.reply, ignored).has_value()) << kind.label;
    }
}

TEST_F(DirectKerberosTest, MicrosoftsKerberosIdentifierFirstIsTakenAndNamedInTheReply) {
    GssClient client = GssClient::RawKerberosFromCache();
    const Bytes token = NegTokenInit(Cat({kMicrosoftOid, kNtlmOid}), client.Step());
    const LegOutcome taken = ExpectSameAnswer(credential.handle(), token, std::nullopt, "MS OID");
    EXPECT_TRUE(taken.direct);
    EXPECT_EQ(taken.status, SEC_E_OK);
}

TEST_F(DirectKerberosTest, PythonGssapiTokensGiveTheSameAnswersAndItsClientVerifiesTheReply) {
    // The cases GSS-API must take, and why. The realm's KDC has no RC4 or AES-SHA2 keys, so those
    // cases are skipped (SKIP lines) there.
    const std::map<std::string, direct::Fallback> leftToGss = {
        {"rc4-hmac", direct::Fallback::Enctype},
        // MIT's initiator sends no optimistic Kerberos token in DCE style.
        {"dce-style", direct::Fallback::NotDirectToken},
        {"identify", direct::Fallback::Flags},
        {"extended-error", direct::Fallback::Flags},
    };
    const Bytes otherBindings = {'o', 't', 'h', 'e', 'r'};
    InteractiveProcess peer({NEGAUTH_PYTHON3, NEGAUTH_DIRECT_CORPUS});
    std::set<std::string> seen;
    for (std::string line = peer.ReadLine(); line != "END"; line = peer.ReadLine()) {
        ASSERT_FALSE(line.empty()) << "the peer stopped after " << seen.size() << " cases";
        std::istringstream words(line);
        std::string kind;
        std::string name;
        std::string token;
        std::string bindings;
        words >> kind >> name;
        if (kind == "SKIP") {
            std::printf("skipped %s: %s\n", name.c_str(), line.c_str());
            continue;
        }
        ASSERT_EQ(kind, "CASE") << line;
        words >> token >> bindings;
        seen.insert(name);
        const Bytes bytes = DecodeBase64(harness::Utf16(token));
        std::optional<HostBindings> host;
        if (bindings != "-") {
            HostBindings same;
            for (std::size_t i = 0; i + 1 < bindings.size(); i += 2) {
                same.applicationData.push_back(
                    static_cast<std::uint8_t>(std::stoi(bindings.substr(i, 2), nullptr, 16)));
            }
            host = same;
            // The host without bindings, and with others: both paths agree (accepted unbound;
            // refused with SEC_E_BAD_BINDINGS, which the direct path leaves to GSS-API).
            ExpectSameAnswer(credential.handle(), bytes, std::nullopt, name + " host unbound");
            const std::uint64_t mismatched = FallbackCount(direct::Fallback::Bindings);
            const LegOutcome other = ExpectSameAnswer(
                credential.handle(), bytes, HostBindings{otherBindings}, name + " other bindings");
            EXPECT_EQ(other.status, SEC_E_BAD_BINDINGS) << name;
            EXPECT_EQ(FallbackCount(direct::Fallback::Bindings), mismatched + 1) << name;
        }
        const auto expected = leftToGss.find(name);
        const std::uint64_t before =
            expected != leftToGss.end() ? FallbackCount(expected->second) : 0;
        const direct::DirectCounts counted = direct::ReadDirectCounts();
        const LegOutcome taken = ExpectSameAnswer(credential.handle(), bytes, host, name);
        std::printf("%-16s %s (fall back: %s)\n", name.c_str(), Describe(taken).c_str(),
                    MovedSince(counted).c_str());
        if (expected != leftToGss.end()) {
            EXPECT_FALSE(taken.direct) << name;
            EXPECT_GT(FallbackCount(expected->second), before) << name << " reached GSS-API "
                                                               << "for another reason";
        } else {
            EXPECT_TRUE(taken.direct) << name;
            EXPECT_EQ(taken.status, SEC_E_OK) << name;
            EXPECT_EQ(taken.bound, host.has_value()) << name;
        }
        peer.WriteLine("REPLY " + (taken.reply.empty() ? std::string("-") : [&] {
                           std::string text;
                           ConvertUtf16ToUtf8(EncodeBase64(taken.reply), text);
                           return text;
                       }()));
        const std::string verdict = peer.ReadLine();
        if (taken.direct) {
            EXPECT_EQ(verdict, "VERIFIED") << name;
        }
    }
    for (const char* core : {"spnego-mutual", "spnego-plain", "raw-mutual", "raw-plain",
                             "spnego-bound", "raw-bound", "aes128-sha1", "aes256-sha1"}) {
        EXPECT_TRUE(seen.count(core)) << core << " was not made";
    }
}

// A delegated credential (a forwardable ticket, so that the initiator sends a KRB-CRED) is
// GSS-API's to take.
TEST_F(DirectKerberosTest, ADelegatedCredentialIsLeftToGssApi) {
    const TemporaryDirectory directory("negauth-forwardable");
    const ScopedEnvironment cache("KRB5CCNAME", "FILE:" + (directory / "ccache"));
    const harness::ProcessResult kinit = harness::RunProcess(
        {harness::FindProgram("kinit"), "-f", TestRealm::kAlice.name + "@" + TestRealm::kRealm},
        TestRealm::kAlice.password + "\n");
    ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    InteractiveProcess peer({NEGAUTH_PYTHON3, NEGAUTH_DIRECT_CORPUS, "delegate"});
    std::istringstream words(peer.ReadLine());
    std::string kind;
    std::string name;
    std::string token;
    words >> kind >> name >> token;
    ASSERT_EQ(kind, "CASE");
    const Bytes bytes = DecodeBase64(harness::Utf16(token));
    // The KRB-CRED follows the checksum's fixed 24 bytes.
    const std::uint64_t before = FallbackCount(direct::Fallback::Checksum);
    const LegOutcome taken = ExpectSameAnswer(credential.handle(), bytes, std::nullopt, "delegate");
    peer.WriteLine("REPLY -");
    EXPECT_EQ(taken.status, SEC_E_OK);
    if ((taken.attributes & ASC_RET_DELEGATE) == 0) {
        GTEST_SKIP() << "MIT's initiator sent no delegated credential here";
    }
    EXPECT_FALSE(taken.direct);
    EXPECT_GT(FallbackCount(direct::Fallback::Checksum), before);
}

struct LeftCase {
    const char* label;
    direct::Fallback why;
    Bytes (*token)();
    std::optional<HostBindings> bindings;
};

void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << c.label;
}

class LeftToGssTest : public DirectKerberosTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftToGssTest, ReachesGssApiWithTheSameAnswer) {
    const LeftCase& c = GetParam();
    const Bytes token = c.token();
    const std::uint64_t before = FallbackCount(c.why);
    const LegOutcome taken = ExpectSameAnswer(credential.handle(), token, c.bindings, c.label);
    EXPECT_FALSE(taken.direct);
    EXPECT_GT(FallbackCount(c.why), before);
}

Bytes KerberosInsideSpnego() {
    return GssClient::RawKerberosFromCache().Step();
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, LeftToGssTest,
    ::testing::Values(
        LeftCase{"NtlmInSpnego", direct::Fallback::NotDirectToken,
                 [] {
                     return GssClient::WithPassword(harness::ClientMechanism::Ntlm,
                                                    "TEST\\" + TestRealm::kAlice.name,
                                                    TestRealm::kAlice.password)
                         .Step();
                 },
                 std::nullopt},
        LeftCase{"KerberosNotFirst", direct::Fallback::NotDirectToken,
                 [] {
                     return NegTokenInit(Cat({kNtlmOid, kKerberosOid}), KerberosInsideSpnego());
                 },
                 std::nullopt},
        LeftCase{"MechListMic", direct::Fallback::NotDirectToken,
                 [] {
                     return NegTokenInit(kKerberosOid, KerberosInsideSpnego(),
                                         Tlv(0xA3, Tlv(0x04, Bytes(16, 0x5A))));
                 },
                 std::nullopt},
        // The AP-REQ in IAKERB's framing (1.3.6.1.5.2.5).
        LeftCase{"IakerbFraming", direct::Fallback::NotDirectToken,
                 [] {
                     const Bytes raw = GssClient::RawKerberosFromCache().Step();
                     const Bytes iakerb = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x02, 0x05};
                     // The raw token's framing: 0x60, its length, Kerberos' OID (11 bytes).
                     const std::size_t header = raw[1] < 0x80 ? 2 : 2 + (raw[1] & 0x7F);
                     return Tlv(
                         0x60,
                         Cat({iakerb, Bytes(raw.begin() + static_cast<std::ptrdiff_t>(header + 11),
                                            raw.end())}));
                 },
                 std::nullopt},
        LeftCase{"TicketForAnotherService", direct::Fallback::Refused,
                 [] { return GssClient::KerberosFromCache(TestRealm::kForeignServiceHost).Step(); },
                 std::nullopt},
        LeftCase{"InitiatorAddressInBindings", direct::Fallback::Addresses,
                 [] { return GssClient::KerberosFromCache().Step(); }, HostBindings{{'x'}, true}}));

TEST_F(DirectKerberosTest, ANamedServiceTakesItsOwnTicketsDirectlyAndLeavesOthersToGssApi) {
    KeytabCredential named(NEGAUTH_ACCEPTOR_REPLAY_GUARDED, u"HTTP/localhost@TEST.LOCAL");
    ASSERT_EQ(named.status(), SEC_E_OK);
    EXPECT_TRUE(ExpectSameAnswer(named.handle(), GssClient::KerberosFromCache().Step(),
                                 std::nullopt, "own service")
                    .direct);
    const std::uint64_t before = FallbackCount(direct::Fallback::WrongService);
    const LegOutcome foreign =
        ExpectSameAnswer(named.handle(), GssClient::KerberosFromCache("other").Step(), std::nullopt,
                         "another service");
    EXPECT_FALSE(foreign.direct);
    EXPECT_EQ(FallbackCount(direct::Fallback::WrongService), before + 1);
}

// The realm's ticket cache as a host whose clock runs an hour ahead holds it (its header's KDC
// time offset): the authenticator is an hour off.
TEST_F(DirectKerberosTest, ASkewedAuthenticatorIsRefusedByBothForTheSameReason) {
    GssClient::KerberosFromCache().Step();  // the service ticket is in the cache from here on
    const std::string original = harness::ReadFile(RealmEnvironment::Realm().Path("ccache"));
    const std::size_t headerLength = (static_cast<unsigned char>(original.at(2)) << 8) |
                                     static_cast<unsigned char>(original.at(3));
    std::string shifted("\x05\x04\x00\x0c\x00\x01\x00\x08\x00\x00\x0e\x10\x00\x00\x00\x00", 16);
    shifted += original.substr(4 + headerLength);
    const TemporaryDirectory directory("negauth-direct-skew");
    harness::WriteFile(directory / "ccache", shifted);
    const ScopedEnvironment cache("KRB5CCNAME", "FILE:" + (directory / "ccache"));
    const LegOutcome taken = ExpectSameAnswer(
        credential.handle(), GssClient::KerberosFromCache().Step(), std::nullopt, "skewed");
    EXPECT_EQ(taken.status, SEC_E_TIME_SKEW);
    EXPECT_FALSE(taken.direct);
}

// GSS-API's initiator always sends an authenticator subkey; without one MIT's acceptor keys the
// context with the ticket's session key and still makes a subkey of its own for the reply. Both
// paths take such a token alike, and the client reads either reply to the same acceptor subkey
// type. The first row, with a subkey, shows the hand-made request is one the direct path takes.
TEST_F(DirectKerberosTest, AnAuthenticatorWithoutSubkeyIsTakenAsGssApiTakesIt) {
    struct Case {
        const char* label;
        bool spnego;
        bool mutual;
        bool subkey;
    };
    HandMadeApRequest client("FILE:" + RealmEnvironment::Realm().Path("ccache"),
                             "HTTP/localhost@TEST.LOCAL");
    ASSERT_TRUE(client.ok()) << client.Error();
    for (const Case& c : {Case{"raw, mutual, with subkey", false, true, true},
                          Case{"raw, mutual, no subkey", false, true, false},
                          Case{"raw, no mutual, no subkey", false, false, false},
                          Case{"SPNEGO, mutual, no subkey", true, true, false},
                          Case{"SPNEGO, no mutual, no subkey", true, false, false}}) {
        const Bytes raw = client.Token(c.mutual, c.subkey);
        ASSERT_FALSE(raw.empty()) << client.Error();
        const Bytes token = c.spnego ? NegTokenInit(kKerberosOid, raw) : raw;
        const LegOutcome taken =
            ExpectSameAnswer(credential.handle(), token, std::nullopt, c.label);
        EXPECT_TRUE(taken.direct) << c.label;
        ASSERT_EQ(taken.status, SEC_E_OK) << c.label;
        ASSERT_TRUE(taken.account.has_value()) << c.label;
        EXPECT_EQ(taken.account->name, u"alice") << c.label;
        if (c.mutual && !c.spnego) {
            const LegOutcome gss = AcceptLeg(credential.handle(), token, std::nullopt, false);
            const std::optional<krb5_enctype> gssSubkey = client.VerifyReply(gss.reply);
            const std::optional<krb5_enctype> directSubkey = client.VerifyReply(taken.reply);
            ASSERT_TRUE(gssSubkey.has_value()) << c.label << ": GSS-API's reply does not verify";
            EXPECT_NE(*gssSubkey, 0) << c.label;
            EXPECT_EQ(directSubkey, gssSubkey) << c.label << ": the direct reply";
        }
    }
}

// A ticket past its end with a fresh authenticator, which only a hand-made request sends (GSS-API's
// initiator would fetch another ticket): both paths refuse it as expired. The acceptor's clock
// skew, which both add to a ticket's end, is a second here, so that the wait is short; the
// client's context keeps the realm's five minutes (krb5_mk_req_extended refuses a ticket past
// its own). The legs run on a thread of their own, whose Kerberos context is made from the
// acceptor's file at once (GSS-API reads it at every accept).
TEST_F(DirectKerberosTest, AnExpiredTicketIsRefusedByBothAsExpired) {
    const TemporaryDirectory directory("negauth-direct-expired");
    const std::string cache = "FILE:" + (directory / "ccache");
    // The service's ticket straight from the AS exchange, good for a second.
    const harness::ProcessResult kinit = harness::RunProcess(
        {harness::FindProgram("kinit"), "-l", "1s", "-c", cache, "-S", "HTTP/localhost@TEST.LOCAL",
         TestRealm::kAlice.name + "@" + TestRealm::kRealm},
        TestRealm::kAlice.password + "\n");
    ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    HandMadeApRequest client(cache, "HTTP/localhost@TEST.LOCAL");
    ASSERT_TRUE(client.ok()) << client.Error();
    ASSERT_LE(client.TicketEnd() - std::time(nullptr), 2) << "the KDC gave a longer ticket";
    const std::string configuration = directory / "krb5.conf";
    harness::WriteFile(configuration,
                       harness::ReadFile(RealmEnvironment::Realm().Path("krb5.conf")) +
                           "[libdefaults]\n  clockskew = 1\n");
    const ScopedEnvironment skew("KRB5_CONFIG", configuration);
    std::thread legs([&] {
        const LegOutcome good = ExpectSameAnswer(credential.handle(), client.Token(true, true),
                                                 std::nullopt, "before its end");
        EXPECT_TRUE(good.direct);
        // Past the end and the skew, in Kerberos' whole seconds.
        std::this_thread::sleep_until(
            std::chrono::system_clock::from_time_t(client.TicketEnd() + 2) +
            std::chrono::milliseconds(100));
        for (const bool spnego : {false, true}) {
            const Bytes raw = client.Token(true, true);
            ASSERT_FALSE(raw.empty()) << client.Error();
            const std::uint64_t before = FallbackCount(direct::Fallback::Refused);
            const LegOutcome expired = ExpectSameAnswer(
                credential.handle(), spnego ? NegTokenInit(kKerberosOid, raw) : raw, std::nullopt,
                spnego ? "expired, SPNEGO" : "expired, raw");
            EXPECT_EQ(expired.status, SEC_E_CONTEXT_EXPIRED) << Describe(expired);
            EXPECT_FALSE(expired.direct);
            EXPECT_EQ(FallbackCount(direct::Fallback::Refused), before + 1);
        }
    });
    legs.join();
}

// Every byte altered in turn, and the token cut short: GSS-API and the direct path agree on
// each, and the direct path accepts only what GSS-API accepts.
TEST_F(DirectKerberosTest, AlteredAndTruncatedTokensGiveTheSameAnswers) {
    for (const bool raw : {false, true}) {
        const Bytes token =
            (raw ? GssClient::RawKerberosFromCache() : GssClient::KerberosFromCache()).Step();
        for (std::size_t at = 0; at < token.size(); ++at) {
            Bytes altered = token;
            altered[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            ExpectSameAnswer(credential.handle(), altered, std::nullopt,
                             "byte " + std::to_string(at) + " altered");
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{20},
                                   token.size() / 2, token.size() - 1}) {
            ExpectSameAnswer(credential.handle(), Bytes(token.begin(), token.begin() + length),
                             std::nullopt, "cut to " + std::to_string(length));
        }
        Bytes longer = token;
        longer.push_back(0);
        ExpectSameAnswer(credential.handle(), longer, std::nullopt, "a byte appended");
    }
}

// The thread's Kerberos context follows krb5.conf: a clock skew changed in the file, or a file
// named anew by KRB5_CONFIG, shows in the next context's lifetime (GSS-API adds the skew) once
// the file was looked at again, on both paths alike.
TEST_F(DirectKerberosTest, TheThreadsContextFollowsKrb5Conf) {
    const std::string original = harness::ReadFile(RealmEnvironment::Realm().Path("krb5.conf"));
    const TemporaryDirectory directory("negauth-direct-conf");
    const std::string copy = directory / "krb5.conf";
    const auto withSkew = [&](int seconds) {
        harness::WriteFile(
            copy, original + "[libdefaults]\n  clockskew = " + std::to_string(seconds) + "\n");
    };
    const LegOutcome before = ExpectSameAnswer(
        credential.handle(), GssClient::KerberosFromCache().Step(), std::nullopt, "as configured");
    ASSERT_TRUE(before.direct);
    withSkew(10);
    std::optional<ScopedEnvironment> configuration(std::in_place, "KRB5_CONFIG", copy);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const LegOutcome named = ExpectSameAnswer(
        credential.handle(), GssClient::KerberosFromCache().Step(), std::nullopt, "skew 10 s");
    EXPECT_TRUE(named.direct);
    EXPECT_NEAR(static_cast<double>(before.lifetime - named.lifetime), 290.0, 5.0);
    withSkew(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const LegOutcome changed = ExpectSameAnswer(
        credential.handle(), GssClient::KerberosFromCache().Step(), std::nullopt, "skew 20 s");
    EXPECT_TRUE(changed.direct);
    EXPECT_NEAR(static_cast<double>(changed.lifetime - named.lifetime), 10.0, 5.0);
    // Back to the realm's file, which the next tests' GSS-API contexts read at once.
    configuration.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(ExpectSameAnswer(credential.handle(), GssClient::KerberosFromCache().Step(),
                                 std::nullopt, "as configured again")
                    .direct);
}

// Key rotation on a service of its own: the thread's copy of the keytab takes a key version
// added to the file, and drops one removed from it, once the file was looked at again; GSS-API's
// answers are the same at every step.
TEST_F(DirectKerberosTest, TheThreadsKeytabCopyFollowsTheFile) {
    TestRealm& realm = RealmEnvironment::Realm();
    const std::string keytab = realm.Path("direct-rotating.keytab");
    harness::ProcessResult made = realm.Kadmin("addprinc -randkey HTTP/direct-rotating\nktadd -k " +
                                               keytab + " HTTP/direct-rotating\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    KeytabCredential rotating(NEGAUTH_ACCEPTOR_REPLAY_GUARDED, nullptr, keytab);
    ASSERT_EQ(rotating.status(), SEC_E_OK);
    const Bytes firstKey = GssClient::KerberosFromCache("direct-rotating").Step();
    EXPECT_TRUE(ExpectSameAnswer(rotating.handle(), firstKey, std::nullopt, "first key").direct);

    made = realm.Kadmin("ktadd -k " + keytab + " HTTP/direct-rotating\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const harness::ProcessResult kinit = harness::RunProcess(
        {harness::FindProgram("kinit"), TestRealm::kAlice.name + "@" + TestRealm::kRealm},
        TestRealm::kAlice.password + "\n");
    ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const LegOutcome second =
        ExpectSameAnswer(rotating.handle(), GssClient::KerberosFromCache("direct-rotating").Step(),
                         std::nullopt, "second key");
    EXPECT_TRUE(second.direct);
    EXPECT_EQ(second.status, SEC_E_OK);

    made = realm.Kadmin("ktremove -k " + keytab + " HTTP/direct-rotating old\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const LegOutcome removed =
        ExpectSameAnswer(rotating.handle(), firstKey, std::nullopt, "removed");
    EXPECT_NE(removed.status, SEC_E_OK) << "a removed key still accepts";
    EXPECT_FALSE(removed.direct);
}

// The principals of a keytab's entries in the order its cursor gives them.
std::vector<std::string> EntryOrder(krb5_context context, const std::string& name) {
    std::vector<std::string> order;
    krb5_keytab keytab = nullptr;
    krb5_kt_cursor cursor{};
    krb5_keytab_entry entry{};
    if (krb5_kt_resolve(context, name.c_str(), &keytab) != 0 ||
        krb5_kt_start_seq_get(context, keytab, &cursor) != 0) {
        return order;
    }
    while (krb5_kt_next_entry(context, keytab, &entry, &cursor) == 0) {
        char* text = nullptr;
        krb5_unparse_name(context, entry.principal, &text);
        order.emplace_back(text != nullptr ? text : "");
        krb5_free_unparsed_name(context, text);
        krb5_free_keytab_entry_contents(context, &entry);
    }
    krb5_kt_end_seq_get(context, keytab, &cursor);
    krb5_kt_close(context, keytab);
    return order;
}

// The keytab's copy in memory lists the entries in the file's order, which is the order GSS-API
// tries them in when no service is named (MIT's MEMORY keytab puts each new entry first).
TEST(KeytabCopyTest, KeepsTheFilesOrder) {
    const TemporaryDirectory directory("negauth-keytab-order");
    const std::string path = directory / "keytab";
    krb5_context context = nullptr;
    ASSERT_EQ(krb5_init_context(&context), 0);
    krb5_keytab file = nullptr;
    ASSERT_EQ(krb5_kt_resolve(context, ("WRFILE:" + path).c_str(), &file), 0);
    for (const char* name : {"HTTP/one@TEST.LOCAL", "HTTP/two@TEST.LOCAL", "HTTP/three@TEST.LOCAL",
                             "HTTP/four@TEST.LOCAL"}) {
        krb5_keytab_entry entry{};
        ASSERT_EQ(krb5_parse_name(context, name, &entry.principal), 0);
        ASSERT_EQ(krb5_c_make_random_key(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &entry.key), 0);
        entry.vno = 1;
        EXPECT_EQ(krb5_kt_add_entry(context, file, &entry), 0);
        krb5_free_keytab_entry_contents(context, &entry);
    }
    krb5_kt_close(context, file);
    const std::vector<std::string> fileOrder = EntryOrder(context, "FILE:" + path);
    ASSERT_EQ(fileOrder.size(), 4u);
    const auto memory = platform::posix::MemoryKeytab::ForSource(path);
    ASSERT_NE(memory, nullptr);
    std::shared_ptr<const platform::posix::KeytabCopy> copy;
    ASSERT_EQ(memory->Current(copy), SEC_E_OK);
    EXPECT_EQ(EntryOrder(context, copy->Name()), fileOrder);
    krb5_free_context(context);
}

// With a replay store configured, the store is the one guard of both paths.
TEST(DirectReplayTest, TheConfiguredStoreGuardsBothPaths) {
    const TemporaryDirectory directory("negauth-direct-store");
    for (const ReplayStoreKind kind : {ReplayStoreKind::InProcess, ReplayStoreKind::SharedFile}) {
        AcceptorOptions options;
        options.keytab = RealmEnvironment::Realm().Path("keytab");
        options.replayStore.kind = kind;
        options.replayStore.path = directory / "replay-table";
        const AcceptorConfig::Created created = AcceptorConfig::Create(options);
        ASSERT_EQ(created.result.status, Status::Ok) << Describe(created.result);
        // Each path after itself and after the other.
        for (const auto& [firstDirect, againDirect] :
             {std::pair{true, false}, std::pair{false, true}, std::pair{true, true},
              std::pair{false, false}}) {
            std::string text;
            ConvertUtf16ToUtf8(EncodeBase64(GssClient::KerberosFromCache().Step()), text);
            const direct::DirectCounts before = direct::ReadDirectCounts();
            direct::SetDirectPathEnabled(firstDirect);
            const Result first = Acceptor(created.config).Step(text);
            direct::SetDirectPathEnabled(againDirect);
            const Result again = Acceptor(created.config).Step(text);
            direct::SetDirectPathEnabled(true);
            EXPECT_EQ(first.status, Status::Ok) << Describe(first);
            // Each leg with the direct path on took it, whether first or replayed: the store
            // refused the replay after the security services had accepted it.
            EXPECT_EQ(direct::ReadDirectCounts().accepted - before.accepted,
                      static_cast<std::uint64_t>(firstDirect) + againDirect);
            EXPECT_EQ(again.status, Status::OutOfSequence)
                << "direct first: " << firstDirect << ", again: " << againDirect << ": "
                << Describe(again);
        }
    }
}

}  // namespace
}  // namespace negauth::integration
