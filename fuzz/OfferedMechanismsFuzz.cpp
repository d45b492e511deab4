// The offer reader on any bytes: it never reads past them, says nothing of bytes it cannot read,
// and reads the input as SPNEGO's list of mechanisms whenever it is a list of OIDs.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "auth/api/OfferedMechanisms.h"
#include "harness/DerBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using negauth::harness::Cat;
using negauth::harness::Tlv;

const Bytes kSpnegoOid = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    const negauth::MechanismOffer offer = negauth::OfferOf(input);
    if (!offer.readable && (offer.kerberos || offer.ntlm || offer.other)) {
        std::abort();
    }
    const Bytes init =
        Tlv(0x60, Cat({kSpnegoOid, Tlv(0xA0, Tlv(0x30, Tlv(0xA0, Tlv(0x30, input))))}));
    const negauth::MechanismOffer listed = negauth::OfferOf(init);
    if (listed.readable && !(listed.kerberos || listed.ntlm || listed.other)) {
        std::abort();
    }
    return 0;
}
