// The replay tag's reader on any bytes: what it finds lies inside the token it was given. And
// the input as an authenticator's cipher, wrapped as the acceptor takes it (raw Kerberos,
// SPNEGO's NegTokenInit and NegTokenResp), is found again exactly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "harness/DerBuilder.h"
#include "replay/AuthenticatorCipher.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using negauth::harness::Cat;
using negauth::harness::Tlv;

const Bytes kKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kSpnegoOid = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};

void ExpectFound(const Bytes& token, const std::uint8_t* cipher, std::size_t size) {
    const auto found = negauth::replay::FindAuthenticatorCipher(token);
    if (!found || found->size() != size || !std::equal(found->begin(), found->end(), cipher)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    if (const auto found = negauth::replay::FindAuthenticatorCipher(input)) {
        if (found->data() < input.data() ||
            found->data() + found->size() > input.data() + input.size() || found->empty()) {
            std::abort();
        }
    }
    if (size == 0) {
        return 0;
    }
    const Bytes apReq =
        Tlv(0x6E, Tlv(0x30, Cat({Tlv(0xA0, {0x02, 0x01, 0x05}), Tlv(0xA1, {0x02, 0x01, 0x0E}),
                                 Tlv(0xA4, Tlv(0x30, Cat({Tlv(0xA0, {0x02, 0x01, 0x12}),
                                                          Tlv(0xA2, Tlv(0x04, input))})))})));
    const Bytes kerberos = Tlv(0x60, Cat({kKerberosOid, {0x01, 0x00}, apReq}));
    ExpectFound(kerberos, data, size);
    ExpectFound(
        Tlv(0x60, Cat({kSpnegoOid, Tlv(0xA0, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, kKerberosOid)),
                                                            Tlv(0xA2, Tlv(0x04, kerberos))})))})),
        data, size);
    ExpectFound(Tlv(0xA1, Tlv(0x30, Tlv(0xA2, Tlv(0x04, kerberos)))), data, size);
    return 0;
}
