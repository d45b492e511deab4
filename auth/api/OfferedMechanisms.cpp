#include "auth/api/OfferedMechanisms.h"

#include <algorithm>
#include <array>

#include "replay/DerReader.h"

namespace negauth {
namespace {

using replay::DerItem;
using replay::DerReader;
using replay::kApplication;
using replay::kContext;
using replay::kUniversal;

constexpr std::uint32_t kObjectIdentifier = 6;
constexpr std::uint32_t kSequence = 16;

// The OIDs' content octets: SPNEGO 1.3.6.1.5.5.2; Kerberos 1.2.840.113554.1.2.2 and the one
// Microsoft's clients have sent for it, 1.2.840.48018.1.2.2; NTLM 1.3.6.1.4.1.311.2.2.10.
constexpr std::array<std::uint8_t, 6> kSpnego = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::array<std::uint8_t, 9> kKerberos = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x12, 0x01, 0x02, 0x02};
constexpr std::array<std::uint8_t, 9> kKerberosMicrosoft = {0x2A, 0x86, 0x48, 0x82, 0xF7,
                                                            0x12, 0x01, 0x02, 0x02};
constexpr std::array<std::uint8_t, 10> kNtlm = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                0x82, 0x37, 0x02, 0x02, 0x0A};
// Every NTLM message begins with its signature.
constexpr std::array<std::uint8_t, 8> kNtlmSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

template <std::size_t N>
bool Same(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& expected) {
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

void Note(std::span<const std::uint8_t> oid, MechanismOffer& offer) {
    if (Same(oid, kKerberos) || Same(oid, kKerberosMicrosoft)) {
        offer.kerberos = true;
    } else if (Same(oid, kNtlm)) {
        offer.ntlm = true;
    } else {
        offer.other = true;
    }
}

// NegTokenInit ::= SEQUENCE { mechTypes [0] SEQUENCE OF OID, ... }. An init without a list, or
// with anything but OIDs in it, is not read.
MechanismOffer OfferOfNegTokenInit(std::span<const std::uint8_t> negotiation) {
    DerReader reader(negotiation);
    DerItem init;
    DerItem sequence;
    DerItem typesField;
    DerItem types;
    if (!reader.Expect(kContext, true, 0, init) ||
        !DerReader(init.content).Expect(kUniversal, true, kSequence, sequence) ||
        !DerReader::FindContextField(sequence.content, 0, typesField) ||
        !DerReader(typesField.content).Expect(kUniversal, true, kSequence, types)) {
        return {};
    }
    MechanismOffer offer;
    DerReader list(types.content);
    DerItem oid;
    while (list.Next(oid)) {
        if (!oid.Is(kUniversal, false, kObjectIdentifier)) {
            return {};
        }
        Note(oid.content, offer);
    }
    if (!list.empty()) {
        return {};
    }
    offer.readable = offer.kerberos || offer.ntlm || offer.other;
    return offer;
}

}  // namespace

MechanismOffer OfferOf(std::span<const std::uint8_t> token) noexcept {
    if (token.size() >= kNtlmSignature.size() &&
        Same(token.first(kNtlmSignature.size()), kNtlmSignature)) {
        return {.readable = true, .ntlm = true};
    }
    // RFC 2743's framing: [APPLICATION 0] holding the mechanism's OID and then its own bytes.
    DerReader reader(token);
    DerItem framed;
    DerItem mechanism;
    if (!reader.Expect(kApplication, true, 0, framed)) {
        return {};
    }
    DerReader content(framed.content);
    if (!content.Expect(kUniversal, false, kObjectIdentifier, mechanism)) {
        return {};
    }
    if (Same(mechanism.content, kSpnego)) {
        return OfferOfNegTokenInit(content.Rest());
    }
    MechanismOffer offer;
    Note(mechanism.content, offer);
    offer.readable = true;
    return offer;
}

}  // namespace negauth
