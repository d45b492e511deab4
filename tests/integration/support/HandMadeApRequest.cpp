#include "tests/integration/support/HandMadeApRequest.h"

#include <gssapi/gssapi.h>

#include "harness/DerBuilder.h"
#include "platform/posix/krb5direct/Der.h"

namespace negauth::integration {
namespace {

namespace direct = platform::posix::krb5direct;

// Kerberos' OID as an item, 1.2.840.113554.1.2.2.
const std::vector<std::uint8_t> kKerberosOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                0xF7, 0x12, 0x01, 0x02, 0x02};
constexpr krb5_cksumtype kGssChecksum = 0x8003;

std::string Message(krb5_context context, const char* step, krb5_error_code code) {
    const char* text = krb5_get_error_message(context, code);
    std::string message = std::string(step) + ": " + text;
    krb5_free_error_message(context, text);
    return message;
}

}  // namespace

HandMadeApRequest::HandMadeApRequest(const std::string& ccache, const std::string& service) {
    krb5_error_code code = krb5_init_context(&context_);
    if (code != 0) {
        context_ = nullptr;
        error_ = "krb5_init_context failed";
        return;
    }
    krb5_creds wanted{};
    if ((code = krb5_cc_resolve(context_, ccache.c_str(), &cache_)) != 0) {
        cache_ = nullptr;
        error_ = Message(context_, "krb5_cc_resolve", code);
        return;
    }
    if ((code = krb5_cc_get_principal(context_, cache_, &wanted.client)) != 0 ||
        (code = krb5_parse_name(context_, service.c_str(), &wanted.server)) != 0) {
        error_ = Message(context_, "the principals", code);
        krb5_free_cred_contents(context_, &wanted);
        return;
    }
    // Whatever its times: no match on them. A ticket fetched is in the cache from then on.
    code = krb5_cc_retrieve_cred(context_, cache_, 0, &wanted, &creds_);
    if (code != 0) {
        krb5_creds* fetched = nullptr;
        code = krb5_get_credentials(context_, 0, cache_, &wanted, &fetched);
        if (code == 0) {
            krb5_free_creds(context_, fetched);
            code = krb5_cc_retrieve_cred(context_, cache_, 0, &wanted, &creds_);
        }
    }
    krb5_free_cred_contents(context_, &wanted);
    if (code != 0) {
        error_ = Message(context_, "the service ticket", code);
        return;
    }
    haveCreds_ = true;
}

HandMadeApRequest::~HandMadeApRequest() {
    if (authContext_ != nullptr) {
        krb5_auth_con_free(context_, authContext_);
    }
    if (haveCreds_) {
        // The session key is zeroed as it is freed.
        krb5_free_cred_contents(context_, &creds_);
    }
    if (cache_ != nullptr) {
        krb5_cc_close(context_, cache_);
    }
    if (context_ != nullptr) {
        krb5_free_context(context_);
    }
}

std::vector<std::uint8_t> HandMadeApRequest::Token(bool mutual, bool subkey) {
    if (!haveCreds_) {
        return {};
    }
    if (authContext_ != nullptr) {
        krb5_auth_con_free(context_, authContext_);
        authContext_ = nullptr;
    }
    krb5_error_code code = krb5_auth_con_init(context_, &authContext_);
    if (code != 0) {
        authContext_ = nullptr;
        error_ = Message(context_, "krb5_auth_con_init", code);
        return {};
    }
    // The checksum's 24 bytes: the bindings' length (16), their MD5 (none: zeros), the flags.
    const std::uint32_t flags =
        GSS_C_INTEG_FLAG | GSS_C_CONF_FLAG | (mutual ? GSS_C_MUTUAL_FLAG : 0);
    std::vector<std::uint8_t> checksum = {16, 0, 0, 0};
    checksum.resize(20, 0);
    for (int shift = 0; shift < 32; shift += 8) {
        checksum.push_back(static_cast<std::uint8_t>(flags >> shift));
    }
    krb5_data checksumData{};
    checksumData.magic = KV5M_DATA;
    checksumData.length = static_cast<unsigned int>(checksum.size());
    checksumData.data = reinterpret_cast<char*>(checksum.data());
    krb5_data apReq{};
    // Type 0x8003 makes krb5_mk_req_extended carry the data as the checksum itself.
    if ((code = krb5_auth_con_setflags(context_, authContext_, KRB5_AUTH_CONTEXT_DO_SEQUENCE)) !=
            0 ||
        (code = krb5_auth_con_set_req_cksumtype(context_, authContext_, kGssChecksum)) != 0 ||
        (code = krb5_mk_req_extended(
             context_, &authContext_,
             (mutual ? AP_OPTS_MUTUAL_REQUIRED : 0) | (subkey ? AP_OPTS_USE_SUBKEY : 0),
             &checksumData, &creds_, &apReq)) != 0) {
        error_ = Message(context_, "krb5_mk_req_extended", code);
        return {};
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(apReq.data);
    const std::vector<std::uint8_t> request(begin, begin + apReq.length);
    krb5_free_data_contents(context_, &apReq);
    return harness::Tlv(0x60, harness::Cat({kKerberosOid, {0x01, 0x00}, request}));
}

std::optional<krb5_enctype> HandMadeApRequest::VerifyReply(const std::vector<std::uint8_t>& reply) {
    direct::ByteView bytes(reply);
    direct::DerItem framed;
    direct::DerItem oid;
    if (authContext_ == nullptr || !direct::ReadTagged(bytes, 0x60, framed)) {
        return std::nullopt;
    }
    direct::ByteView inner = framed.content;
    if (!direct::ReadTagged(inner, 0x06, oid) || inner.size() < 2 || inner[0] != 0x02 ||
        inner[1] != 0x00) {
        return std::nullopt;
    }
    inner = inner.subspan(2);
    krb5_data apRep{};
    apRep.magic = KV5M_DATA;
    apRep.length = static_cast<unsigned int>(inner.size());
    apRep.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(inner.data()));
    krb5_ap_rep_enc_part* part = nullptr;
    if (krb5_rd_rep(context_, authContext_, &apRep, &part) != 0) {
        return std::nullopt;
    }
    const krb5_enctype type = part->subkey != nullptr ? part->subkey->enctype : 0;
    krb5_free_ap_rep_enc_part(context_, part);
    return type;
}

}  // namespace negauth::integration
