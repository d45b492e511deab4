/*
 * Walks a client token inward, layer by layer, to its Kerberos authenticator's ciphertext, and
 * returns a view into the caller's bytes rather than a copy. The outermost item picks the route: a
 * bare context [1] item goes straight to the negotiation step, anything else must be an RFC 2743
 * frame whose OID tells SPNEGO from Kerberos. Both negotiation forms lead to the same Kerberos
 * check that an unwrapped token passes, and from there into the AP-REQ. A mismatch at any layer
 * ends the walk with nullopt.
 */
#include "replay/AuthenticatorCipher.h"

#include <algorithm>
#include <array>

#include "replay/DerReader.h"

namespace negauth::replay {
namespace {

constexpr std::uint32_t kOctetString = 4;
constexpr std::uint32_t kObjectIdentifier = 6;
constexpr std::uint32_t kSequence = 16;

// The OIDs' content octets: SPNEGO 1.3.6.1.5.5.2; Kerberos 1.2.840.113554.1.2.2 and the one
// Microsoft's clients have sent for it, 1.2.840.48018.1.2.2.
constexpr std::array<std::uint8_t, 6> kSpnego = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::array<std::uint8_t, 9> kKerberos = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x12, 0x01, 0x02, 0x02};
constexpr std::array<std::uint8_t, 9> kKerberosMicrosoft = {0x2A, 0x86, 0x48, 0x82, 0xF7,
                                                            0x12, 0x01, 0x02, 0x02};
// RFC 4121's TOK_ID of a token that carries a KRB_AP_REQ.
constexpr std::array<std::uint8_t, 2> kApReqTokenId = {0x01, 0x00};

template <std::size_t N>
bool Same(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& expected) {
    // The four-iterator form also compares lengths, so an OID that is merely a prefix of the
    // expected one does not match.
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

using Cipher = std::optional<std::span<const std::uint8_t>>;

// RFC 2743's framing: [APPLICATION 0] holding the mechanism's OID and then its own bytes.
bool ReadFraming(std::span<const std::uint8_t> token, std::span<const std::uint8_t>& oid,
                 std::span<const std::uint8_t>& inner) {
    DerReader reader(token);
    DerItem framed;
    DerItem mechanism;
    if (!reader.Expect(kApplication, true, 0, framed)) {
        return false;
    }
    DerReader content(framed.content);
    if (!content.Expect(kUniversal, false, kObjectIdentifier, mechanism)) {
        return false;
    }
    // Both outputs are written only on success. The rest is handed on raw because it need not be
    // DER: a Kerberos token goes on with the two TOK_ID octets.
    oid = mechanism.content;
    inner = content.Rest();
    return true;
}

// The explicitly tagged field [number] of a SEQUENCE, unwrapped: its single item.
bool Field(std::span<const std::uint8_t> sequence, std::uint32_t number, DerItem& value) {
    // Explicit tagging adds a wrapper to strip: for field 2, A2 03 04 01 FF has the content 04 01
    // FF, so value becomes the OCTET STRING holding FF. The type of value is left for the caller
    // to test.
    DerItem field;
    if (!DerReader::FindContextField(sequence, number, field)) {
        return false;
    }
    DerReader inside(field.content);
    return inside.Next(value);
}

Cipher CipherOfApReq(std::span<const std::uint8_t> apReq) {
    DerReader reader(apReq);
    DerItem application;
    DerItem body;
    if (!reader.Expect(kApplication, true, 14, application)) {
        return std::nullopt;
    }
    DerReader inside(application.content);
    if (!inside.Expect(kUniversal, true, kSequence, body)) {
        return std::nullopt;
    }
    DerItem authenticator;
    DerItem cipher;
    // The order matters: each Field fills the item that the next test reads. An empty cipher is
    // refused because it could not tell one authentication from another.
    if (!Field(body.content, 4, authenticator) || !authenticator.Is(kUniversal, true, kSequence) ||
        !Field(authenticator.content, 2, cipher) || !cipher.Is(kUniversal, false, kOctetString) ||
        cipher.content.empty()) {
        return std::nullopt;
    }
    return cipher.content;
}

Cipher CipherOfKerberosToken(std::span<const std::uint8_t> token) {
    std::span<const std::uint8_t> oid;
    std::span<const std::uint8_t> inner;
    // The size test must come before first(), which is undefined for a count beyond the span's
    // size.
    if (!ReadFraming(token, oid, inner) ||
        !(Same(oid, kKerberos) || Same(oid, kKerberosMicrosoft)) ||
        inner.size() < kApReqTokenId.size() ||
        !Same(inner.first(kApReqTokenId.size()), kApReqTokenId)) {
        return std::nullopt;
    }
    return CipherOfApReq(inner.subspan(kApReqTokenId.size()));
}

// NegTokenInit ([0]) and NegTokenResp ([1]) keep the mechanism's token in field [2] of their
// SEQUENCE (mechToken, responseToken), as an OCTET STRING.
Cipher CipherOfNegotiation(DerItem choice) {
    DerReader inside(choice.content);
    DerItem sequence;
    DerItem mechanismToken;
    // The OCTET STRING holds a complete framed token. A SPNEGO token nested here fails the
    // Kerberos OID test, so the walk cannot recurse.
    if (!inside.Expect(kUniversal, true, kSequence, sequence) ||
        !Field(sequence.content, 2, mechanismToken) ||
        !mechanismToken.Is(kUniversal, false, kOctetString)) {
        return std::nullopt;
    }
    return CipherOfKerberosToken(mechanismToken.content);
}

}  // namespace

Cipher FindAuthenticatorCipher(std::span<const std::uint8_t> token) {
    DerItem first;
    if (!DerReader(token).Next(first)) {
        return std::nullopt;
    }
    // A NegTokenResp comes without the OID frame, so its first octet is 0xA1: class 2,
    // constructed, number 1.
    if (first.Is(kContext, true, 1)) {
        return CipherOfNegotiation(first);
    }
    std::span<const std::uint8_t> oid;
    std::span<const std::uint8_t> inner;
    if (!ReadFraming(token, oid, inner)) {
        return std::nullopt;
    }
    if (Same(oid, kSpnego)) {
        DerItem init;
        DerReader negotiation(inner);
        if (!negotiation.Expect(kContext, true, 0, init)) {
            return std::nullopt;
        }
        return CipherOfNegotiation(init);
    }
    // The whole token is passed, not inner, because the callee reads the framing again itself; it
    // also turns away any other mechanism's OID.
    return CipherOfKerberosToken(token);
}

}  // namespace negauth::replay
