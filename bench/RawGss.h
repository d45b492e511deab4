// The raw dependency the benchmarks compare against: GSS-API called directly, the way a program
// without this library would run the same exchange. Also the benchmarks' own peer, which makes
// the initiator tokens for both sides of a comparison.
#pragma once

#include <gssapi/gssapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace negauth::bench {

using Bytes = std::vector<std::uint8_t>;

// A security context, deleted at the end of its scope.
class RawContext {
public:
    RawContext() = default;
    ~RawContext();
    RawContext(const RawContext&) = delete;
    RawContext& operator=(const RawContext&) = delete;
    gss_ctx_id_t* out() { return &context_; }

private:
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

// The acceptor credential from the keytab for SPNEGO, as a server acquires it once.
class RawAcceptor {
public:
    RawAcceptor();
    ~RawAcceptor();
    RawAcceptor(const RawAcceptor&) = delete;
    RawAcceptor& operator=(const RawAcceptor&) = delete;

    // One leg: true when the exchange is complete, with the client's name read as the library
    // reads it (gss_display_name). Throws on a failed leg.
    bool Accept(RawContext& context, const Bytes& token, Bytes& reply, std::string& peer) const;

private:
    gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
};

// An initiator credential and target inside SPNEGO.
class RawInitiator {
public:
    // Kerberos from the realm's ticket cache, for HTTP@localhost, with mutual authentication.
    static RawInitiator KerberosFromCache();
    // NTLM for "user@DOMAIN" with a password, to the placeholder target NTLM ignores: what
    // ChainedNegotiateAuthenticatorWrapper asks of GSS-API for explicit credentials.
    static RawInitiator NtlmWithPassword(const std::string& name, const std::string& password);

    RawInitiator(RawInitiator&& other) noexcept;
    RawInitiator& operator=(RawInitiator&&) = delete;
    ~RawInitiator();

    // One leg on `context`; the next token to send (possibly empty), and whether the exchange is
    // complete on this side. Throws on failure.
    Bytes Step(RawContext& context, const Bytes& input, bool& complete) const;
    Bytes Step(RawContext& context) const {
        bool complete = false;
        return Step(context, {}, complete);
    }

private:
    RawInitiator() = default;

    gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
    gss_name_t target_ = GSS_C_NO_NAME;
    OM_uint32 flags_ = 0;
};

}  // namespace negauth::bench
