// The direct Kerberos path's readers and writers on any bytes: what ReadDirectToken finds lies
// inside the token it was given, in the places its framing names; the same bytes as the
// Kerberos token inside SPNEGO are found again exactly when found at all; the checksum reader
// takes exactly 24 bytes; and the replies built around the input read back to it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "harness/DerBuilder.h"
#include "platform/posix/krb5direct/DirectToken.h"
#include "platform/posix/krb5direct/GssChecksum.h"
#include "platform/posix/krb5direct/ReplyToken.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace direct = negauth::platform::posix::krb5direct;
using negauth::harness::Cat;
using negauth::harness::Tlv;

const Bytes kKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kSpnegoOid = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
const Bytes kKerberosContent(kKerberosOid.begin() + 2, kKerberosOid.end());

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Inside(direct::ByteView part, direct::ByteView whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

bool Same(direct::ByteView a, direct::ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void CheckFound(const Bytes& token) {
    const auto found = direct::ReadDirectToken(token);
    if (!found) {
        return;
    }
    Require(Inside(found->apReq, token) && Inside(found->ticket, found->apReq));
    Require(!found->apReq.empty() && !found->ticket.empty());
    Require(direct::IsKerberosOid(found->kerberosMechanism) ||
            (found->spnego && direct::IsMicrosoftKerberosOid(found->kerberosMechanism)));
    Require(!found->spnego || direct::IsKerberosOid(found->firstMechanism) ||
            direct::IsMicrosoftKerberosOid(found->firstMechanism));
}

// A reply read back: NegTokenResp [1] SEQUENCE { [0] state, [1] OID, [2] OCTET STRING }, the
// octets an RFC 4121 token of TOK_ID 02 00 around `apRep`.
void CheckReply(const Bytes& input) {
    const Bytes framed = direct::FrameApRep(kKerberosContent, input);
    Require(Same(framed, Tlv(0x60, Cat({kKerberosOid, {0x02, 0x00}, input}))));
    const Bytes reply = direct::AcceptCompleted(kKerberosContent, framed);
    Require(Same(reply, Tlv(0xA1, Tlv(0x30, Cat({{0xA0, 0x03, 0x0A, 0x01, 0x00},
                                                 Tlv(0xA1, kKerberosOid),
                                                 Tlv(0xA2, Tlv(0x04, framed))})))));
    direct::ByteView view(reply);
    direct::DerItem item;
    Require(direct::ReadItem(view, item) && view.empty() && item.whole.size() == reply.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    CheckFound(input);
    // The input as the AP-REQ of a Kerberos token, bare and inside SPNEGO: found, it is found
    // whole.
    const Bytes kerberos = Tlv(0x60, Cat({kKerberosOid, {0x01, 0x00}, input}));
    const Bytes spnego =
        Tlv(0x60, Cat({kSpnegoOid, Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, kKerberosOid)),
                                                            Tlv(0xA2, Tlv(0x04, kerberos))})))}));
    for (const Bytes* token : {&kerberos, &spnego}) {
        CheckFound(*token);
        if (const auto found = direct::ReadDirectToken(*token)) {
            Require(Same(found->apReq, input));
        }
    }
    if (direct::ReadGssChecksum(direct::ByteView(input))) {
        Require(size == 24);
    }
    CheckReply(input);
    return 0;
}
