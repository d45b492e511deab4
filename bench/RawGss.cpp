#include "bench/RawGss.h"

#include <gssapi/gssapi_ext.h>

#include <stdexcept>
#include <utility>

#include "tests/integration/support/GssClient.h"

namespace negauth::bench {
namespace {

gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kNtlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

void Check(OM_uint32 major, OM_uint32 minor, const char* what) {
    if (GSS_ERROR(major)) {
        throw std::runtime_error(std::string(what) + ": " + integration::DescribeGss(major, minor));
    }
}

gss_name_t Import(const std::string& text, gss_OID type) {
    gss_buffer_desc buffer = {text.size(), const_cast<char*>(text.data())};
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    Check(gss_import_name(&minor, &buffer, type, &name), minor, "importing a name");
    return name;
}

Bytes Take(gss_buffer_desc& buffer) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.value);
    Bytes out(bytes, bytes + buffer.length);
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer);
    return out;
}

}  // namespace

RawContext::~RawContext() {
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) {
        gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    }
}

RawAcceptor::RawAcceptor() {
    gss_OID_set_desc spnego = {1, &kSpnego};
    OM_uint32 minor = 0;
    Check(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego, GSS_C_ACCEPT,
                           &credential_, nullptr, nullptr),
          minor, "acquiring the acceptor credential");
}

RawAcceptor::~RawAcceptor() {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &credential_);
}

bool RawAcceptor::Accept(RawContext& context, const Bytes& token, Bytes& reply,
                         std::string& peer) const {
    gss_buffer_desc input = {token.size(), const_cast<std::uint8_t*>(token.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_accept_sec_context(&minor, context.out(), credential_, &input,
                                                   GSS_C_NO_CHANNEL_BINDINGS, &client, nullptr,
                                                   &output, nullptr, nullptr, nullptr);
    reply = Take(output);
    Check(major, minor, "accepting");
    if ((major & GSS_S_CONTINUE_NEEDED) != 0) {
        return false;
    }
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    const OM_uint32 displayed = gss_display_name(&minor, client, &name, nullptr);
    gss_release_name(&minor, &client);
    Check(displayed, minor, "reading the client's name");
    peer.assign(static_cast<const char*>(name.value), name.length);
    gss_release_buffer(&minor, &name);
    return true;
}

RawInitiator RawInitiator::KerberosFromCache() {
    RawInitiator initiator;
    gss_OID_set_desc spnego = {1, &kSpnego};
    OM_uint32 minor = 0;
    Check(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego, GSS_C_INITIATE,
                           &initiator.credential_, nullptr, nullptr),
          minor, "acquiring from the ticket cache");
    initiator.target_ = Import("HTTP@localhost", GSS_C_NT_HOSTBASED_SERVICE);
    initiator.flags_ = GSS_C_MUTUAL_FLAG;
    return initiator;
}

RawInitiator RawInitiator::NtlmWithPassword(const std::string& name, const std::string& password) {
    RawInitiator initiator;
    gss_name_t user = Import(name, GSS_C_NT_USER_NAME);
    gss_buffer_desc secret = {password.size(), const_cast<char*>(password.data())};
    gss_OID_set_desc spnego = {1, &kSpnego};
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred_with_password(&minor, user, &secret, GSS_C_INDEFINITE, &spnego,
                                       GSS_C_INITIATE, &initiator.credential_, nullptr, nullptr);
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &user);
    Check(major, minor, "acquiring with a password");
    gss_OID_set_desc ntlm = {1, &kNtlm};
    Check(gss_set_neg_mechs(&minor, initiator.credential_, &ntlm), minor, "choosing NTLM");
    initiator.target_ = Import("host@localhost", GSS_C_NT_HOSTBASED_SERVICE);
    return initiator;
}

RawInitiator::RawInitiator(RawInitiator&& other) noexcept
    : credential_(std::exchange(other.credential_, GSS_C_NO_CREDENTIAL)),
      target_(std::exchange(other.target_, GSS_C_NO_NAME)),
      flags_(other.flags_) {}

RawInitiator::~RawInitiator() {
    OM_uint32 minor = 0;
    if (target_ != GSS_C_NO_NAME) {
        gss_release_name(&minor, &target_);
    }
    if (credential_ != GSS_C_NO_CREDENTIAL) {
        gss_release_cred(&minor, &credential_);
    }
}

Bytes RawInitiator::Step(RawContext& context, const Bytes& input, bool& complete) const {
    gss_buffer_desc in = {input.size(), const_cast<std::uint8_t*>(input.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, credential_, context.out(), target_, &kSpnego, flags_, GSS_C_INDEFINITE,
        GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, nullptr, nullptr);
    Bytes token = Take(out);
    Check(major, minor, "initiating");
    complete = (major & GSS_S_CONTINUE_NEEDED) == 0;
    return token;
}

}  // namespace negauth::bench
