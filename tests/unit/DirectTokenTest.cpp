// The direct Kerberos path's token reader takes exactly the shapes it can prove it reads as
// GSS-API does, and nothing near them: every other token must reach GSS-API.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "harness/DerBuilder.h"
#include "platform/posix/krb5direct/DirectToken.h"

namespace negauth::platform::posix::krb5direct {
namespace {

using Bytes = std::vector<std::uint8_t>;
using harness::Cat;
using harness::Tlv;

// Feeds hand-built DER to ReadDirectToken and checks which tokens it takes and, for those, that
// apReq covers exactly the AP-REQ bytes. The builders nest: KerberosToken frames an ApReq,
// MechToken wraps that frame in an OCTET STRING, and NegTokenInit places it behind a mechanism
// list. Their parameters let a table row bend one layer while the lengths around it stay correct,
// so a refusal comes from the shape and not from broken framing.
const Bytes kSpnego = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
const Bytes kKerberos = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
// One byte differs from kKerberos, 0x82 for 0x86, which makes the fourth arc 48018 instead of
// 113554.
const Bytes kMicrosoft = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x82, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kNtlm = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};

// An AP-REQ's shape: the fields in order; the ticket and the authenticator opaque.
Bytes ApReq(const Bytes& after = {}) {
    const Bytes ticket = Tlv(0x61, Tlv(0x30, Tlv(0xA0, {0x02, 0x01, 0x05})));
    // 0x6E is [APPLICATION 14], matching the message type 0x0E in field [1]. The extra bytes go
    // inside the SEQUENCE, after field [4], so an added field is counted in the lengths.
    return Tlv(0x6E,
               Tlv(0x30, Cat({Tlv(0xA0, {0x02, 0x01, 0x05}), Tlv(0xA1, {0x02, 0x01, 0x0E}),
                              Tlv(0xA2, {0x03, 0x02, 0x00, 0x20}), Tlv(0xA3, ticket),
                              Tlv(0xA4, Tlv(0x30, Tlv(0xA2, Tlv(0x04, {1, 2, 3})))), after})));
}

Bytes KerberosToken(const Bytes& oid = kKerberos, const Bytes& apReq = ApReq()) {
    // The two bytes 01 00 are the TOK_ID of an AP-REQ. They are not DER and stand bare between the
    // identifier and the message.
    return Tlv(0x60, Cat({oid, {0x01, 0x00}, apReq}));
}

// The fields are appended as given, so callers must tag them themselves: [1] for reqFlags, [2] for
// the token, [3] for the MIC.
Bytes NegTokenInit(const Bytes& mechanisms, const Bytes& fields) {
    return Tlv(0x60, Cat({kSpnego,
                          Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, mechanisms)), fields})))}));
}

Bytes MechToken(const Bytes& token = KerberosToken()) {
    return Tlv(0xA2, Tlv(0x04, token));
}

struct Shape {
    const char* label;
    Bytes token;
    bool taken;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of a dump of
// the struct.
void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.label;
}

class DirectTokenTest : public ::testing::TestWithParam<Shape> {};

TEST_P(DirectTokenTest, TakesOnlyTheShapesItCanProve) {
    const Shape& shape = GetParam();
    const std::optional<DirectToken> read = ReadDirectToken(shape.token);
    EXPECT_EQ(read.has_value(), shape.taken) << shape.label;
    if (read) {
        // Holds for each accepted row because they are all built around the default ApReq().
        EXPECT_EQ(Bytes(read->apReq.begin(), read->apReq.end()), ApReq());
    }
}

// Microsoft's identifier is taken inside SPNEGO but refused in a raw token. In the row with a
// length past the end, 0x84 announces four length bytes, 7F FF FF FF, and a single byte follows
// them.
INSTANTIATE_TEST_SUITE_P(
    Tokens, DirectTokenTest,
    ::testing::Values(
        Shape{"raw Kerberos", KerberosToken(), true},
        Shape{"SPNEGO, Kerberos first", NegTokenInit(Cat({kKerberos, kNtlm}), MechToken()), true},
        Shape{"SPNEGO, Microsoft's Kerberos first",
              NegTokenInit(Cat({kMicrosoft, kKerberos}), MechToken(KerberosToken(kMicrosoft))),
              true},
        Shape{"SPNEGO with reqFlags",
              NegTokenInit(kKerberos, Cat({Tlv(0xA1, {0x03, 0x02, 0x07, 0x80}), MechToken()})),
              true},
        Shape{"raw with Microsoft's identifier", KerberosToken(kMicrosoft), false},
        Shape{"SPNEGO, NTLM first", NegTokenInit(Cat({kNtlm, kKerberos}), MechToken()), false},
        Shape{"SPNEGO with a mechListMIC",
              NegTokenInit(kKerberos, Cat({MechToken(), Tlv(0xA3, Tlv(0x04, {9, 9}))})), false},
        Shape{"SPNEGO without a mechanism token", NegTokenInit(kKerberos, {}), false},
        Shape{"SPNEGO with no mechanism", NegTokenInit({}, MechToken()), false},
        Shape{"reqFlags that are not a BIT STRING",
              NegTokenInit(kKerberos, Cat({Tlv(0xA1, {0x04, 0x01, 0x00}), MechToken()})), false},
        Shape{"a byte after the framing", Cat({KerberosToken(), {0x00}}), false},
        Shape{"a byte after the AP-REQ", Cat({KerberosToken(kKerberos, Cat({ApReq(), {0x00}}))}),
              false},
        Shape{"a field after the authenticator",
              KerberosToken(kKerberos, ApReq(Tlv(0xA5, {0x05, 0x00}))), false},
        Shape{"TOK_ID of an AP-REP", Tlv(0x60, Cat({kKerberos, {0x02, 0x00}, ApReq()})), false},
        Shape{"the indefinite length", Bytes{0x60, 0x80, 0x06, 0x00, 0x00, 0x00}, false},
        Shape{"a length past the end", Bytes{0x60, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06}, false},
        Shape{"nothing", Bytes{}, false}));

}  // namespace
}  // namespace negauth::platform::posix::krb5direct
