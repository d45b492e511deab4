#include "bench/RawAcceptor.h"

#include <stdexcept>

#include "harness/GssClient.h"

namespace negauth::bench {
namespace {

void Check(OM_uint32 major, OM_uint32 minor, const char* what) {
    if (GSS_ERROR(major)) {
        throw std::runtime_error(std::string(what) + ": " + harness::DescribeGss(major, minor));
    }
}

Bytes Take(gss_buffer_desc& buffer) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.value);
    Bytes out(bytes, bytes + buffer.length);
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer);
    return out;
}

}  // namespace

RawAcceptor::RawAcceptor() {
    gss_OID_set_desc spnego = {1, harness::SpnegoMechanism()};
    OM_uint32 minor = 0;
    Check(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego, GSS_C_ACCEPT,
                           &credential_, nullptr, nullptr),
          minor, "acquiring the acceptor credential");
}

RawAcceptor::RawAcceptor(const gss_key_value_set_desc& store) {
    gss_OID_set_desc spnego = {1, harness::SpnegoMechanism()};
    OM_uint32 minor = 0;
    Check(gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego, GSS_C_ACCEPT,
                                &store, &credential_, nullptr, nullptr),
          minor, "acquiring the acceptor credential from a store");
}

RawAcceptor::~RawAcceptor() {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &credential_);
}

bool RawAcceptor::Accept(GssContext& context, const Bytes& token, Bytes& reply,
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

}  // namespace negauth::bench
