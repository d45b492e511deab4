// The test's own peer, written directly against GSS-API: an initiator that produces real
// Kerberos or NTLM tokens inside SPNEGO for the acceptor under test, and checks its replies.
#pragma once

#include <gssapi/gssapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace negauth::integration {

using Bytes = std::vector<std::uint8_t>;

enum class ClientMechanism { Kerberos, Ntlm };

gss_OID SpnegoMechanism();

class GssClient {
public:
    // Kerberos from the realm's ticket cache, for the service "HTTP@host", with mutual
    // authentication.
    static GssClient KerberosFromCache(const std::string& host = "localhost");
    // Kerberos from the cache, or NTLM with a password, without SPNEGO's wrapping, as some
    // clients send them.
    static GssClient RawKerberosFromCache();
    static GssClient RawNtlm(const std::string& name, const std::string& password);
    // Acquires with a password: Kerberos for "user@REALM", NTLM for "DOMAIN\user" (SPNEGO is
    // then restricted to NTLM).
    static GssClient WithPassword(ClientMechanism mechanism, const std::string& name,
                                  const std::string& password,
                                  const std::string& host = "localhost");

    GssClient(GssClient&& other) noexcept;
    GssClient& operator=(GssClient&&) = delete;
    GssClient(const GssClient&) = delete;
    ~GssClient();

    // One initiator step: the next token to send, or an empty one. Throws with GSS-API's message
    // on failure.
    Bytes Step(const Bytes& input = {});
    bool Complete() const { return complete_; }

    // The message of a failed step, for tests that expect the initiator to refuse a reply.
    std::optional<std::string> TryStep(const Bytes& input, Bytes& output);

private:
    GssClient() = default;

    gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
    gss_name_t target_ = GSS_C_NO_NAME;
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
    gss_OID mechanism_ = SpnegoMechanism();
    bool complete_ = false;
};

// GSS-API's description of a status pair.
std::string DescribeGss(OM_uint32 major, OM_uint32 minor);

}  // namespace negauth::integration
