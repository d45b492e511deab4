#include "tests/integration/support/SpnegoWrap.h"

namespace negauth::integration {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
    Bytes item{tag};
    std::size_t n = content.size();
    if (n < 0x80) {
        item.push_back(static_cast<std::uint8_t>(n));
    } else {
        Bytes length;
        for (; n > 0; n >>= 8) {
            length.insert(length.begin(), static_cast<std::uint8_t>(n & 0xFF));
        }
        item.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        item.insert(item.end(), length.begin(), length.end());
    }
    item.insert(item.end(), content.begin(), content.end());
    return item;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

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
