// What a client's first bytes offer, on tokens built here byte by byte: the forms a KerberosOnly
// or NtlmOnly acceptor may refuse before the services see them, and everything else, which it
// must leave alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "auth/api/OfferedMechanisms.h"
#include "harness/DerBuilder.h"

namespace negauth {
namespace {

using Bytes = std::vector<std::uint8_t>;

using harness::Cat;
using harness::Tlv;

// Checks OfferOf(), which reads a client's first token and reports the mechanisms it offers as the
// flags of a MechanismOffer. The OID constants are complete DER elements, tag and length included,
// so Cat() can chain them into a list and NegTokenInit() can wrap that list as SPNEGO. One table
// pairs sound and damaged tokens with the flags expected of them.
const Bytes kKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kMicrosoftKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x82,
                                     0xF7, 0x12, 0x01, 0x02, 0x02};
// This OID and NegoEx's below differ in the last byte alone, 0x0A against 0x1E, so a comparison
// that stops short of it would take one for the other.
const Bytes kNtlmOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};
const Bytes kNegoExOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x1E};
const Bytes kSpnegoOid = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
const Bytes kNtlmNegotiate = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0};

// The mechanisms go in as raw bytes, unchecked, so the same wrapper also carries the empty list
// and the broken elements of the cases below.
Bytes NegTokenInit(const Bytes& mechanisms) {
    return Tlv(0x60, Cat({kSpnegoOid, Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, mechanisms)),
                                                               Tlv(0xA2, Tlv(0x04, {1}))})))}));
}

TEST(OfferedMechanismsTest, ReadsTheOfferOfEveryFirstTokenForm) {
    struct Case {
        const char* name;
        Bytes token;
        MechanismOffer expected;
    };
    // One damaged element voids the whole list: a sound NTLM OID followed by {0x04, 0x00} expects
    // {}, not ntlm. In the list cut short, the last OID declares nine bytes and has one.
    const Case cases[] = {
        {"raw NTLM", kNtlmNegotiate, {.readable = true, .ntlm = true}},
        {"raw Kerberos",
         Tlv(0x60, Cat({kKerberosOid, {0x01, 0x00}})),
         {.readable = true, .kerberos = true}},
        {"SPNEGO offering NTLM alone", NegTokenInit(kNtlmOid), {.readable = true, .ntlm = true}},
        {"SPNEGO offering Kerberos, then NTLM",
         NegTokenInit(Cat({kKerberosOid, kNtlmOid})),
         {.readable = true, .kerberos = true, .ntlm = true}},
        {"SPNEGO offering NTLM, then Microsoft's Kerberos",
         NegTokenInit(Cat({kNtlmOid, kMicrosoftKerberosOid})),
         {.readable = true, .kerberos = true, .ntlm = true}},
        {"SPNEGO offering NegoEx and NTLM",
         NegTokenInit(Cat({kNegoExOid, kNtlmOid})),
         {.readable = true, .ntlm = true, .other = true}},
        // Left to the services: SPNEGO's later legs and what does not parse.
        {"NegTokenResp", Tlv(0xA1, Tlv(0x30, Tlv(0xA0, {0x0A, 0x01, 0x01}))), {}},
        {"an empty list", NegTokenInit({}), {}},
        {"a list holding a non-OID", NegTokenInit(Cat({kNtlmOid, {0x04, 0x00}})), {}},
        {"a list cut short", NegTokenInit(Cat({kNtlmOid, {0x06, 0x09, 0x2A}})), {}},
        {"a length past the end", Bytes{0x60, 0x7F, 0x06}, {}},
        {"NTLM's signature cut short",
         Bytes(kNtlmNegotiate.begin(), kNtlmNegotiate.begin() + 7),
         {}},
        {"nothing", Bytes{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MechanismOffer offer = OfferOf(c.token);
        // All four flags are compared, so a mechanism reported beyond those offered fails the case
        // too.
        EXPECT_EQ(offer.readable, c.expected.readable);
        EXPECT_EQ(offer.kerberos, c.expected.kerberos);
        EXPECT_EQ(offer.ntlm, c.expected.ntlm);
        EXPECT_EQ(offer.other, c.expected.other);
    }
}

}  // namespace
}  // namespace negauth
