// The client tokens the direct Kerberos path can prove it reads as GSS-API does: SPNEGO's
// NegTokenInit whose first mechanism is Kerberos (or the identifier Microsoft's clients announce
// it by), carrying the Kerberos token and no mechListMIC; or the Kerberos token alone (RFC 4121:
// [APPLICATION 0], Kerberos' OID, TOK_ID 01 00, the KRB_AP_REQ). Anything else, however
// harmless, is not one: GSS-API takes it.
#pragma once

#include <optional>

#include "platform/posix/krb5direct/Der.h"

namespace negauth::platform::posix::krb5direct {

struct DirectToken {
    bool spnego = false;
    // The content octets of the client's first mechanism (SPNEGO only), which the reply names.
    ByteView firstMechanism;
    // The content octets of the OID in the Kerberos token's framing, which the AP-REP's
    // framing repeats.
    ByteView kerberosMechanism;
    // The KRB_AP_REQ, one DER item.
    ByteView apReq;
    // Its ticket, one DER item ([APPLICATION 1]), for the key's lookup before decryption.
    ByteView ticket;
};

// Views into `token`; nothing when it is not one of the tokens above, exactly, or is malformed.
std::optional<DirectToken> ReadDirectToken(ByteView token);

// Content octets of the OIDs the path knows.
bool IsKerberosOid(ByteView oid);
bool IsMicrosoftKerberosOid(ByteView oid);

}  // namespace negauth::platform::posix::krb5direct
