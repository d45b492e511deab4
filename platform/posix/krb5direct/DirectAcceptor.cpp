#include "platform/posix/krb5direct/DirectAcceptor.h"

#include <gssapi/gssapi_ext.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/posix/krb5direct/DirectToken.h"
#include "platform/posix/krb5direct/GssChecksum.h"
#include "platform/posix/krb5direct/ReplyToken.h"
#include "platform/posix/krb5direct/ThreadKerberos.h"

namespace negauth::platform::posix::krb5direct {
namespace {

std::atomic<bool> enabled{true};
std::atomic<std::uint64_t> acceptedCount{0};
std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Fallback::Count)> fallbackCounts{};

bool FallBack(Fallback why) {
    fallbackCounts[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
    return false;
}

// The flags GSS-API's acceptor takes from the checksum, less those whose handling the direct
// path leaves to it (DCE style, identify, extended errors); delegation is refused separately.
constexpr OM_uint32 kTakenFlags = GSS_C_INTEG_FLAG | GSS_C_CONF_FLAG | GSS_C_MUTUAL_FLAG |
                                  GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG;
constexpr OM_uint32 kLeftToGss =
    GSS_C_DELEG_FLAG | GSS_C_DCE_STYLE | GSS_C_IDENTIFY_FLAG | GSS_C_EXTENDED_ERROR_FLAG;

// Key types of RFC 4121's CFX tokens, for which MIT's acceptor makes a subkey of its own; the
// older ones (DES, 3DES, RC4) take other paths there.
bool IsCfx(krb5_enctype type) {
    switch (type) {
        case ENCTYPE_AES128_CTS_HMAC_SHA1_96:
        case ENCTYPE_AES256_CTS_HMAC_SHA1_96:
        case ENCTYPE_AES128_CTS_HMAC_SHA256_128:
        case ENCTYPE_AES256_CTS_HMAC_SHA384_192:
        case ENCTYPE_CAMELLIA128_CTS_CMAC:
        case ENCTYPE_CAMELLIA256_CTS_CMAC:
            return true;
        default:
            return false;
    }
}

struct Exchange {
    explicit Exchange(krb5_context kerberos) : context(kerberos) {}
    ~Exchange() {
        if (authenticator != nullptr) {
            krb5_free_authenticator(context, authenticator);
        }
        if (ticket != nullptr) {
            krb5_free_ticket(context, ticket);
        }
        if (authContext != nullptr) {
            krb5_auth_con_free(context, authContext);
        }
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    krb5_context context;
    krb5_auth_context authContext = nullptr;
    krb5_ticket* ticket = nullptr;
    krb5_authenticator* authenticator = nullptr;
};

struct Data {
    explicit Data(krb5_context kerberos) : context(kerberos) {}
    ~Data() { krb5_free_data_contents(context, &value); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    krb5_context context;
    krb5_data value{};
};

krb5_data DataOver(ByteView bytes) {
    krb5_data data{};
    data.magic = KV5M_DATA;
    data.length = static_cast<unsigned int>(bytes.size());
    data.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()));
    return data;
}

// krb5_rd_req on a fresh auth context; with `replayCache`, Kerberos' default server replay
// cache records the authenticator (and refuses one it holds).
krb5_error_code ReadRequest(Exchange& exchange, const krb5_data& apReq, krb5_const_principal server,
                            krb5_keytab keytab, bool replayCache, krb5_flags& options) {
    krb5_context context = exchange.context;
    krb5_error_code code = krb5_auth_con_init(context, &exchange.authContext);
    if (code != 0) {
        exchange.authContext = nullptr;
        return code;
    }
    // A new auth context checks times and, given a server, opens the server's default replay
    // cache in krb5_rd_req, as GSS-API's acceptor does for a credential without a cache of its
    // own. Without one, nothing is recorded.
    if (!replayCache && (code = krb5_auth_con_setflags(context, exchange.authContext, 0)) != 0) {
        return code;
    }
    return krb5_rd_req(context, &exchange.authContext, &apReq, server, keytab, &options,
                       &exchange.ticket);
}

// Whether the ticket's authorization data hold a PAC with a logon information buffer; a PAC
// that cannot be read is left to GSS-API as well.
bool HasLogonInfo(krb5_context context, krb5_authdata* const* ticketData) {
    constexpr krb5_ui_4 kLogonInfo = 1;  // PAC_LOGON_INFO
    krb5_authdata** pacs = nullptr;
    if (krb5_find_authdata(context, ticketData, nullptr, KRB5_AUTHDATA_WIN2K_PAC, &pacs) != 0) {
        return true;
    }
    if (pacs == nullptr) {
        return false;
    }
    bool found = pacs[1] != nullptr;  // more than one PAC: not this path's to judge
    krb5_pac pac = nullptr;
    if (!found && krb5_pac_parse(context, pacs[0]->contents, pacs[0]->length, &pac) != 0) {
        found = true;
    }
    if (pac != nullptr) {
        size_t count = 0;
        krb5_ui_4* types = nullptr;
        if (krb5_pac_get_types(context, pac, &count, &types) != 0) {
            found = true;
        } else {
            for (size_t i = 0; i < count; ++i) {
                found = found || types[i] == kLogonInfo;
            }
            std::free(types);
        }
        krb5_pac_free(context, pac);
    }
    krb5_free_authdata(context, pacs);
    return found;
}

}  // namespace

DirectCounts ReadDirectCounts() {
    DirectCounts counts;
    counts.accepted = acceptedCount.load();
    for (std::size_t i = 0; i < counts.fallbacks.size(); ++i) {
        counts.fallbacks[i] = fallbackCounts[i].load();
    }
    return counts;
}

void SetDirectPathEnabled(bool on) {
    enabled.store(on);
}

bool DirectPathEnabled() {
    return enabled.load();
}

bool AcceptDirectly(const DirectSettings& settings, ByteView bytes,
                    const gss_channel_bindings_struct* bindings, DirectAcceptance& accepted) {
    if (!enabled.load(std::memory_order_relaxed)) {
        return FallBack(Fallback::Disabled);
    }
    const std::optional<DirectToken> token = ReadDirectToken(bytes);
    if (!token) {
        return FallBack(Fallback::NotDirectToken);
    }
    if (token->spnego ? !settings.spnego : !settings.raw) {
        return FallBack(Fallback::MechanismOff);
    }
    // GSS-API hands an IPv4 initiator address to Kerberos as the sender's address.
    if (bindings != nullptr && bindings->initiator_addrtype == GSS_C_AF_INET) {
        return FallBack(Fallback::Addresses);
    }
    ThreadKerberos& kerberos = ThreadKerberos::Current();
    krb5_context context = kerberos.Context();
    if (context == nullptr) {
        return FallBack(Fallback::NoKerberos);
    }

    // The key is looked up by the ticket's own principal and key version, as krb5_rd_req does
    // for a named server; GSS-API without a name tries every key of the keytab in turn.
    krb5_ticket* named = nullptr;
    const krb5_data ticketBytes = DataOver(token->ticket);
    if (krb5_decode_ticket(&ticketBytes, &named) != 0) {
        return FallBack(Fallback::Refused);
    }
    Exchange probe(context);
    probe.ticket = named;
    krb5_const_principal server = named->server;
    if (!settings.principal.empty()) {
        krb5_const_principal wanted = kerberos.Principal(settings.principal);
        if (wanted == nullptr || !krb5_principal_compare(context, wanted, server)) {
            return FallBack(Fallback::WrongService);
        }
    }
    krb5_keytab keytab = kerberos.Keytab(settings.keytabPath, server);
    if (keytab == nullptr) {
        return FallBack(Fallback::NoKerberos);
    }
    const krb5_data apReq = DataOver(token->apReq);
    krb5_flags options = 0;
    // The probe reads the ticket's server from the undecrypted ticket and owns it until the
    // request is read; Kerberos then hands back the decrypted one.
    Exchange exchange(context);
    if (ReadRequest(exchange, apReq, server, keytab, false, options) != 0) {
        return FallBack(Fallback::Refused);
    }
    if (krb5_auth_con_getauthenticator(context, exchange.authContext, &exchange.authenticator) !=
        0) {
        return FallBack(Fallback::Refused);
    }
    const krb5_authenticator& authenticator = *exchange.authenticator;
    const std::optional<GssChecksum> checksum = ReadGssChecksum(authenticator.checksum);
    if (!checksum) {
        return FallBack(Fallback::Checksum);
    }
    if ((checksum->flags & kLeftToGss) != 0) {
        return FallBack(Fallback::Flags);
    }
    bool bound = false;
    if (bindings != nullptr) {
        std::array<std::uint8_t, 16> ours{};
        if (!BindingsHash(context, *bindings, ours)) {
            return FallBack(Fallback::Bindings);
        }
        bound = checksum->bindings == ours;
        const bool present = checksum->bindings != std::array<std::uint8_t, 16>{};
        if (present && !bound) {
            return FallBack(Fallback::Bindings);
        }
    }
    krb5_authdata** apOptions = nullptr;
    if (krb5_find_authdata(context, nullptr, authenticator.authorization_data,
                           KRB5_AUTHDATA_AP_OPTIONS, &apOptions) != 0 ||
        apOptions != nullptr) {
        krb5_free_authdata(context, apOptions);
        return FallBack(Fallback::AuthenticatorData);
    }
    if (krb5_principal_compare_any_realm(context, authenticator.client,
                                         krb5_anonymous_principal())) {
        return FallBack(Fallback::Anonymous);
    }
    // A domain's ticket carries the client's SIDs in its PAC's logon information, which GSS-API
    // verifies and reads (urn:mspac:logon-info); accepted here, the client would come without
    // them. MIT's own KDC puts a PAC without one in every ticket.
    if (HasLogonInfo(context, exchange.ticket->enc_part2->authorization_data)) {
        return FallBack(Fallback::Pac);
    }
    krb5_keyblock* subkey = nullptr;
    if (krb5_auth_con_getrecvsubkey(context, exchange.authContext, &subkey) != 0) {
        return FallBack(Fallback::Enctype);
    }
    const krb5_enctype type =
        subkey != nullptr ? subkey->enctype : exchange.ticket->enc_part2->session->enctype;
    krb5_free_keyblock(context, subkey);
    if (!IsCfx(type)) {
        return FallBack(Fallback::Enctype);
    }

    Exchange* used = &exchange;
    Exchange recorded(context);
    if (!settings.replayGuarded) {
        // Only now that the token is known to be the direct path's does Kerberos' replay cache
        // record it: one GSS-API took after a fall back would otherwise be refused as a replay.
        krb5_flags again = 0;
        if (ReadRequest(recorded, apReq, server, keytab, true, again) != 0) {
            return FallBack(Fallback::Refused);
        }
        used = &recorded;
    }
    const bool mutual = (checksum->flags & GSS_C_MUTUAL_FLAG) != 0;
    std::vector<std::uint8_t> mechanismReply;
    if (mutual) {
        if (krb5_auth_con_setflags(context, used->authContext,
                                   KRB5_AUTH_CONTEXT_DO_SEQUENCE | KRB5_AUTH_CONTEXT_USE_SUBKEY) !=
            0) {
            return FallBack(Fallback::ReplyFailed);
        }
        Data apRep(context);
        if (krb5_mk_rep(context, used->authContext, &apRep.value) != 0) {
            return FallBack(Fallback::ReplyFailed);
        }
        mechanismReply = FrameApRep(
            token->kerberosMechanism,
            {reinterpret_cast<const std::uint8_t*>(apRep.value.data), apRep.value.length});
    }
    accepted.reply = token->spnego ? AcceptCompleted(token->firstMechanism, mechanismReply)
                                   : std::move(mechanismReply);
    char* name = nullptr;
    if (krb5_unparse_name(context, authenticator.client, &name) != 0) {
        return FallBack(Fallback::ReplyFailed);
    }
    // The copy may run out of memory; the name is Kerberos's to free either way.
    try {
        accepted.client = name;
    } catch (...) {
        krb5_free_unparsed_name(context, name);
        throw;
    }
    krb5_free_unparsed_name(context, name);
    krb5_timestamp now = 0;
    krb5_timeofday(context, &now);
    const krb5_timestamp end = used->ticket->enc_part2->times.endtime;
    // As GSS-API reports it: what is left of the ticket, with the clock skew as grace.
    const std::int64_t left =
        static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(end) -
                                                            static_cast<std::uint32_t>(now))) +
        kerberos.ClockSkew();
    accepted.lifetime = left > 0 ? static_cast<OM_uint32>(left) : 0;
    accepted.flags = (checksum->flags & kTakenFlags) | GSS_C_TRANS_FLAG |
                     (mutual ? GSS_C_PROT_READY_FLAG : 0) | (bound ? GSS_C_CHANNEL_BOUND_FLAG : 0);
    acceptedCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace negauth::platform::posix::krb5direct
