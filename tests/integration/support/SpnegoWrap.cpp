#include "tests/integration/support/SpnegoWrap.h"

#include "harness/DerBuilder.h"

namespace negauth::integration {
namespace {

using Bytes = std::vector<std::uint8_t>;

using harness::Cat;
using harness::Tlv;

}  // namespace

Bytes WrapInNegTokenInit(const Bytes& kerberosToken, int mechanismCount) {
    const Bytes kerberos = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
    const Bytes ntlm = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};
    const Bytes spnego = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
    const Bytes mechanisms = mechanismCount > 1 ? Cat({kerberos, ntlm}) : kerberos;
    return Tlv(0x60,
               Cat({spnego, Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, mechanisms)),
                                                     Tlv(0xA2, Tlv(0x04, kerberosToken))})))}));
}

}  // namespace negauth::integration
