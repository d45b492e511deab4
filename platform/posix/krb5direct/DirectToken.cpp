#include "platform/posix/krb5direct/DirectToken.h"

#include <algorithm>
#include <array>

namespace negauth::platform::posix::krb5direct {
namespace {

constexpr std::uint8_t kApplication0 = 0x60;
constexpr std::uint8_t kApplication1 = 0x61;
constexpr std::uint8_t kApplication14 = 0x6E;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kInteger = 0x02;

constexpr std::uint8_t Context(int number) {
    return static_cast<std::uint8_t>(0xA0 | number);
}

constexpr std::array<std::uint8_t, 6> kSpnego = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::array<std::uint8_t, 9> kKerberos = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x12, 0x01, 0x02, 0x02};
constexpr std::array<std::uint8_t, 9> kKerberosMicrosoft = {0x2A, 0x86, 0x48, 0x82, 0xF7,
                                                            0x12, 0x01, 0x02, 0x02};

template <std::size_t N>
bool Same(ByteView bytes, const std::array<std::uint8_t, N>& expected) {
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

// RFC 2743's framing, filling the whole of `token`: the OID and what follows it.
bool ReadFraming(ByteView token, ByteView& oid, ByteView& inner) {
    DerItem framed;
    DerItem mechanism;
    if (!ReadTagged(token, kApplication0, framed) || !token.empty()) {
        return false;
    }
    ByteView content = framed.content;
    if (!ReadTagged(content, kOid, mechanism) || mechanism.content.empty()) {
        return false;
    }
    oid = mechanism.content;
    inner = content;
    return true;
}

// One explicitly tagged field [number] holding a single item of `tag`.
// Consumes nothing when it is not there.
bool ReadField(ByteView& fields, int number, std::uint8_t tag, DerItem& value) {
    ByteView rest = fields;
    DerItem field;
    if (!ReadTagged(rest, Context(number), field)) {
        return false;
    }
    ByteView inside = field.content;
    if (!ReadTagged(inside, tag, value) || !inside.empty()) {
        return false;
    }
    fields = rest;
    return true;
}

// KRB_AP_REQ ::= [APPLICATION 14] SEQUENCE { pvno [0] INTEGER, msg-type [1] INTEGER,
// ap-options [2] APOptions, ticket [3] Ticket, authenticator [4] EncryptedData }: the fields
// present in order and nothing after them, so that the ticket found is the one Kerberos reads.
bool ReadApReq(ByteView bytes, DirectToken& token) {
    DerItem application;
    if (!ReadTagged(bytes, kApplication14, application) || !bytes.empty()) {
        return false;
    }
    ByteView body = application.content;
    DerItem sequence;
    if (!ReadTagged(body, kSequence, sequence) || !body.empty()) {
        return false;
    }
    ByteView fields = sequence.content;
    DerItem pvno;
    DerItem type;
    DerItem options;
    DerItem ticket;
    DerItem authenticator;
    if (!ReadField(fields, 0, kInteger, pvno) || !ReadField(fields, 1, kInteger, type) ||
        !ReadField(fields, 2, kBitString, options) ||
        !ReadField(fields, 3, kApplication1, ticket) ||
        !ReadField(fields, 4, kSequence, authenticator) || !fields.empty()) {
        return false;
    }
    token.ticket = ticket.whole;
    return true;
}

// The Kerberos token: Kerberos' OID (or, inside SPNEGO, Microsoft's), TOK_ID 01 00, an AP-REQ.
bool ReadKerberosToken(ByteView bytes, bool allowMicrosoft, DirectToken& token) {
    ByteView oid;
    ByteView inner;
    if (!ReadFraming(bytes, oid, inner) ||
        !(Same(oid, kKerberos) || (allowMicrosoft && Same(oid, kKerberosMicrosoft))) ||
        inner.size() < 2 || inner[0] != 0x01 || inner[1] != 0x00) {
        return false;
    }
    token.kerberosMechanism = oid;
    token.apReq = inner.subspan(2);
    return ReadApReq(token.apReq, token);
}

// NegTokenInit ::= SEQUENCE { mechTypes [0], reqFlags [1] OPTIONAL, mechToken [2] OPTIONAL,
// mechListMIC [3] OPTIONAL }, here with mechTypes and mechToken, reqFlags allowed, and nothing
// else.
bool ReadNegTokenInit(ByteView bytes, DirectToken& token) {
    DerItem choice;
    if (!ReadTagged(bytes, Context(0), choice) || !bytes.empty()) {
        return false;
    }
    ByteView body = choice.content;
    DerItem sequence;
    if (!ReadTagged(body, kSequence, sequence) || !body.empty()) {
        return false;
    }
    ByteView fields = sequence.content;
    DerItem mechanisms;
    if (!ReadField(fields, 0, kSequence, mechanisms)) {
        return false;
    }
    ByteView list = mechanisms.content;
    DerItem mechanism;
    bool first = true;
    while (!list.empty()) {
        if (!ReadTagged(list, kOid, mechanism) || mechanism.content.empty()) {
            return false;
        }
        if (first) {
            token.firstMechanism = mechanism.content;
            first = false;
        }
    }
    if (first || !(Same(token.firstMechanism, kKerberos) ||
                   Same(token.firstMechanism, kKerberosMicrosoft))) {
        return false;
    }
    // reqFlags are advisory (RFC 4178) and ignored by GSS-API's acceptor; a field [1] that is
    // not a BIT STRING leaves the field unread, and so the token is not one of these.
    DerItem flags;
    ReadField(fields, 1, kBitString, flags);
    DerItem mechanismToken;
    if (!ReadField(fields, 2, kOctetString, mechanismToken) || !fields.empty()) {
        return false;
    }
    return ReadKerberosToken(mechanismToken.content, true, token);
}

}  // namespace

bool IsKerberosOid(ByteView oid) {
    return Same(oid, kKerberos);
}

bool IsMicrosoftKerberosOid(ByteView oid) {
    return Same(oid, kKerberosMicrosoft);
}

std::optional<DirectToken> ReadDirectToken(ByteView bytes) {
    ByteView oid;
    ByteView inner;
    if (!ReadFraming(bytes, oid, inner)) {
        return std::nullopt;
    }
    DirectToken token;
    if (Same(oid, kSpnego)) {
        token.spnego = true;
        if (!ReadNegTokenInit(inner, token)) {
            return std::nullopt;
        }
        return token;
    }
    if (!ReadKerberosToken(bytes, false, token)) {
        return std::nullopt;
    }
    return token;
}

}  // namespace negauth::platform::posix::krb5direct
