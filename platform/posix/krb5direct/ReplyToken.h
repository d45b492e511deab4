// The acceptor's answer to a token the direct path took, framed as GSS-API's acceptor frames it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/krb5direct/Der.h"

namespace negauth::platform::posix::krb5direct {

// RFC 4121's token around a KRB_AP_REP: [APPLICATION 0], the mechanism's OID (the one the
// client's own token carried), TOK_ID 02 00, the AP-REP.
std::vector<std::uint8_t> FrameApRep(ByteView mechanism, ByteView apRep);

// SPNEGO's NegTokenResp for a completed exchange: negState accept-completed, supportedMech
// `mechanism` (the client's first, which a client that sent no mechListMIC then needs none
// for), and the mechanism's reply when there is one.
std::vector<std::uint8_t> AcceptCompleted(ByteView mechanism, ByteView mechanismReply);

}  // namespace negauth::platform::posix::krb5direct
