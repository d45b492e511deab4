// Finding the authenticator's ciphertext in client tokens built here byte by byte: the same
// AP-REQ in every wrapping the acceptor takes gives the same bytes, and anything malformed on
// the way gives none.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness/DerBuilder.h"
#include "replay/AuthenticatorCipher.h"

namespace negauth::replay {
namespace {

using Bytes = std::vector<std::uint8_t>;

using harness::Cat;
using harness::Tlv;

const Bytes kKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kMicrosoftKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x82,
                                     0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kNtlmOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};
const Bytes kSpnegoOid = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};

Bytes EncryptedData(const Bytes& cipher, bool withKvno = true) {
    return Tlv(0x30, Cat({Tlv(0xA0, {0x02, 0x01, 0x12}),
                          withKvno ? Tlv(0xA1, {0x02, 0x01, 0x03}) : Bytes{},
                          Tlv(0xA2, Tlv(0x04, cipher))}));
}

// An AP-REQ whose ticket carries a cipher of its own, so that a reader that stops at the first
// EncryptedData finds the wrong one.
Bytes ApReq(const Bytes& authenticator) {
    const Bytes ticket =
        Tlv(0x61, Tlv(0x30, Cat({Tlv(0xA0, {0x02, 0x01, 0x05}), Tlv(0xA1, Tlv(0x1B, {'R'})),
                                 Tlv(0xA3, EncryptedData(Bytes(200, 0x77)))})));
    return Tlv(0x6E, Tlv(0x30, Cat({Tlv(0xA0, {0x02, 0x01, 0x05}), Tlv(0xA1, {0x02, 0x01, 0x0E}),
                                    Tlv(0xA2, {0x03, 0x05, 0x00, 0x20, 0x00, 0x00, 0x00}),
                                    Tlv(0xA3, ticket), Tlv(0xA4, authenticator)})));
}

Bytes Kerberos(const Bytes& apReq, const Bytes& oid = kKerberosOid,
               const Bytes& tokenId = {0x01, 0x00}) {
    return Tlv(0x60, Cat({oid, tokenId, apReq}));
}

Bytes NegTokenInit(const Bytes& mechanismToken, const Bytes& mechanisms) {
    return Tlv(
        0x60, Cat({kSpnegoOid, Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, mechanisms)),
                                                        Tlv(0xA2, Tlv(0x04, mechanismToken))})))}));
}

Bytes NegTokenResp(const Bytes& mechanismToken) {
    return Tlv(
        0xA1,
        Tlv(0x30, Cat({Tlv(0xA0, {0x0A, 0x01, 0x01}), Tlv(0xA2, Tlv(0x04, mechanismToken))})));
}

const Bytes kCipher = [] {
    Bytes cipher(150);
    for (std::size_t i = 0; i < cipher.size(); ++i) {
        cipher[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return cipher;
}();
const Bytes kApReq = ApReq(EncryptedData(kCipher));

TEST(AuthenticatorCipherTest, EveryWrappingOfOneApReqGivesItsAuthenticatorCipher) {
    const struct {
        const char* name;
        Bytes token;
    } cases[] = {
        {"raw Kerberos", Kerberos(kApReq)},
        {"raw Kerberos, Microsoft's OID", Kerberos(kApReq, kMicrosoftKerberosOid)},
        {"SPNEGO, Kerberos only", NegTokenInit(Kerberos(kApReq), kKerberosOid)},
        {"SPNEGO, three mechanisms",
         NegTokenInit(Kerberos(kApReq), Cat({kMicrosoftKerberosOid, kKerberosOid, kNtlmOid}))},
        {"SPNEGO's NegTokenResp", NegTokenResp(Kerberos(kApReq))},
        {"no kvno in the EncryptedData", Kerberos(ApReq(EncryptedData(kCipher, false)))},
    };
    for (const auto& c : cases) {
        const auto found = FindAuthenticatorCipher(c.token);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(Bytes(found->begin(), found->end()), kCipher) << c.name;
    }
}

TEST(AuthenticatorCipherTest, AnythingElseOrMalformedGivesNothing) {
    const Bytes good = Kerberos(kApReq);
    Bytes indefinite = good;
    indefinite[1] = 0x80;
    Bytes longerThanGiven = good;
    longerThanGiven[2] = static_cast<std::uint8_t>(longerThanGiven[2] + 1);
    const struct {
        const char* name;
        Bytes token;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x60}},
        {"cut short by one byte", Bytes(good.begin(), good.end() - 1)},
        {"an outer length beyond the token", longerThanGiven},
        {"an indefinite length", indefinite},
        {"five length octets", {0x60, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {"TOK_ID of a wrap token", Kerberos(kApReq, kKerberosOid, {0x02, 0x01})},
        {"TOK_ID missing", Kerberos({}, kKerberosOid, {})},
        {"NTLM's OID", Kerberos(kApReq, kNtlmOid)},
        {"SPNEGO inside SPNEGO",
         NegTokenInit(NegTokenInit(Kerberos(kApReq), kKerberosOid), kKerberosOid)},
        {"NegTokenInit without a mechanism token",
         Tlv(0x60, Cat({kSpnegoOid, Tlv(0xA0, Tlv(0x30, Tlv(0xA0, Tlv(0x30, kKerberosOid))))}))},
        {"an AP-REQ without an authenticator",
         Kerberos(Tlv(0x6E, Tlv(0x30, Tlv(0xA0, {0x02, 0x01, 0x05}))))},
        {"an empty cipher", Kerberos(ApReq(EncryptedData({})))},
        {"a KRB-ERROR in place of the AP-REQ", Kerberos(Tlv(0x7E, Tlv(0x30, {})))},
        {"an NTLM message", {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(FindAuthenticatorCipher(c.token)) << c.name;
    }
}

}  // namespace
}  // namespace negauth::replay
