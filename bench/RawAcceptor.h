// The raw dependency the benchmarks compare against: GSS-API's acceptor called directly, the way
// a program without this library would run the same exchange. The initiator tokens of both
// sides of a comparison come from the harness's GssClient.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <string>

#include "harness/GssClient.h"
#include "harness/GssContext.h"

namespace negauth::bench {

using harness::Bytes;
using harness::GssContext;

// The acceptor credential from the keytab for SPNEGO, as a server acquires it once.
class RawAcceptor {
public:
    RawAcceptor();
    // From a credential store (keytab, rcache...), as gss_acquire_cred_from takes it.
    explicit RawAcceptor(const gss_key_value_set_desc& store);
    ~RawAcceptor();
    RawAcceptor(const RawAcceptor&) = delete;
    RawAcceptor& operator=(const RawAcceptor&) = delete;

    // One leg: true when the exchange is complete, with the client's name read as the library
    // reads it (gss_display_name). Throws on a failed leg.
    bool Accept(GssContext& context, const Bytes& token, Bytes& reply, std::string& peer) const;

private:
    gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
};

}  // namespace negauth::bench
