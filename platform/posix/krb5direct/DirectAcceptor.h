// Kerberos accepted without GSS-API, for the tokens whose every step it can take the way
// GSS-API's Kerberos acceptor takes it (see DirectToken.h): the thread's own krb5_context and
// keytab copy (ThreadKerberos.h), krb5_rd_req with the key looked up by the ticket's principal
// and key version, the authenticator's 0x8003 checksum read for its flags and channel bindings,
// and krb5_mk_rep with an acceptor subkey as MIT's acceptor makes it. It only ever accepts: a
// token it cannot prove, or one Kerberos refuses, goes to GSS-API, which gives the answer and
// its status. So it can accept nothing GSS-API would refuse, and refuses nothing on its own.
#pragma once

#include <gssapi/gssapi.h>
#include <krb5/krb5.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/krb5direct/Der.h"

namespace negauth::platform::posix::krb5direct {

// What an acceptor credential lets the direct path take.
struct DirectSettings {
    // The keytab file the credential reads.
    std::string keytabPath;
    // The service principal the credential was acquired for; empty: any key of the keytab.
    std::string principal;
    // The library checks replays itself: no replay cache is written here. Otherwise Kerberos'
    // own replay cache, the one GSS-API's acceptor writes, records every token accepted.
    bool replayGuarded = false;
    // SPNEGO may settle on Kerberos; raw Kerberos tokens are accepted.
    bool spnego = false;
    bool raw = false;
};

struct DirectAcceptance {
    std::vector<std::uint8_t> reply;
    // The client's principal as GSS-API displays it.
    std::string client;
    // GSS-API's context flags (GSS_C_*) as its acceptor reports them.
    OM_uint32 flags = 0;
    // Seconds, as GSS-API reports a context's lifetime.
    OM_uint32 lifetime = 0;
};

// Why a token went to GSS-API; the counts are for the tests, which show that it did.
enum class Fallback : std::size_t {
    Disabled,           // the direct path is switched off (SetDirectPathEnabled)
    NotDirectToken,     // not a token ReadDirectToken takes: NTLM, krb5 not first, a MIC, ...
    MechanismOff,       // the credential does not accept Kerberos in this form
    Addresses,          // channel bindings with an initiator address GSS-API would check
    NoKerberos,         // no context or keytab copy could be made
    WrongService,       // the ticket names another service than the credential's
    Refused,            // Kerberos refused the AP-REQ (bad key, expired, skewed, replayed, ...)
    Checksum,           // no 0x8003 checksum, or one with a delegation or extensions
    Flags,              // DCE style, identify, extended errors or delegation asked for
    Bindings,           // the client's bindings are not the host's
    AuthenticatorData,  // the client's AP options (MS-KILE) in the authenticator
    Anonymous,          // an anonymous client
    Pac,                // a ticket with a PAC, whose SIDs GSS-API verifies and reads
    Enctype,            // a key type older than RFC 4121's CFX tokens
    ReplyFailed,        // the reply could not be made
    Count
};

struct DirectCounts {
    std::uint64_t accepted = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(Fallback::Count)> fallbacks{};
};
DirectCounts ReadDirectCounts();

// On by default; off sends every token to GSS-API (for comparisons and tests).
void SetDirectPathEnabled(bool enabled);
bool DirectPathEnabled();

// True with `accepted` filled when the direct path accepted the token; false when GSS-API must
// take it. `bindings` are the host's, or null.
bool AcceptDirectly(const DirectSettings& settings, ByteView token,
                    const gss_channel_bindings_struct* bindings, DirectAcceptance& accepted);

// The 16-byte MD5 of channel bindings as GSS-API's Kerberos puts them into the 0x8003 checksum
// (RFC 4121 4.1.1.2); false when it cannot be computed.
bool BindingsHash(krb5_context context, const gss_channel_bindings_struct& bindings,
                  std::array<std::uint8_t, 16>& hash);

}  // namespace negauth::platform::posix::krb5direct
