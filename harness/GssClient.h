// The peer of the tests, benchmarks and fuzz targets, written directly against GSS-API: an
// initiator that produces real Kerberos or NTLM tokens, inside SPNEGO or bare, for the acceptor
// under test, and checks its replies. A test runs one exchange on the client's own context; a
// benchmark runs many on contexts of its own over the client's one credential.
#pragma once

#include <gssapi/gssapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/GssContext.h"

namespace negauth::harness {

using Bytes = std::vector<std::uint8_t>;

enum class ClientMechanism { Kerberos, Ntlm };

// How a client from the ticket cache holds its credential.
enum class CachedCredential {
    // None of its own: GSS-API finds the cache's for each context, as most clients do.
    PerContext,
    // Acquired once when the client is made and shared by every context it steps, so that a
    // benchmark of raw GSS-API times the contexts alone, as the library's acceptor is timed.
    Shared,
};

gss_OID SpnegoMechanism();

class GssClient {
public:
    // Kerberos from the realm's ticket cache, for the service "HTTP@host", with mutual
    // authentication.
    static GssClient KerberosFromCache(const std::string& host = "localhost",
                                       CachedCredential credential = CachedCredential::PerContext);
    // Kerberos from the cache, or NTLM with a password, without SPNEGO's wrapping, as some
    // clients send them.
    static GssClient RawKerberosFromCache();
    static GssClient RawNtlm(const std::string& name, const std::string& password);
    // Acquires with a password: Kerberos for "user@REALM", NTLM for "DOMAIN\user" (SPNEGO is
    // then restricted to NTLM).
    static GssClient WithPassword(ClientMechanism mechanism, const std::string& name,
                                  const std::string& password,
                                  const std::string& host = "localhost");
    // NTLM inside SPNEGO with a password, to the placeholder target NTLM ignores and without
    // mutual authentication: what the library's initiator asks of GSS-API for explicit
    // credentials, so that a benchmark compares like with like.
    static GssClient NtlmToPlaceholderTarget(const std::string& name, const std::string& password);

    GssClient(GssClient&& other) noexcept;
    GssClient& operator=(GssClient&&) = delete;
    GssClient(const GssClient&) = delete;
    ~GssClient();

    // One initiator step on the client's own context: the next token to send, or an empty one.
    // Throws with GSS-API's message on failure.
    Bytes Step(const Bytes& input = {});
    bool Complete() const { return complete_; }

    // The message of a failed step, for tests that expect the initiator to refuse a reply.
    std::optional<std::string> TryStep(const Bytes& input, Bytes& output);

    // One step on `context`, one of any number of exchanges over this client's credential:
    // the next token to send (possibly empty), and whether this side is done. Throws on failure.
    Bytes Step(GssContext& context, const Bytes& input, bool& complete) const;
    Bytes Step(GssContext& context) const {
        bool complete = false;
        return Step(context, {}, complete);
    }

private:
    GssClient() = default;

    std::optional<std::string> TryStep(GssContext& context, const Bytes& input, Bytes& output,
                                       bool& complete) const;

    gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
    gss_name_t target_ = GSS_C_NO_NAME;
    gss_OID mechanism_ = SpnegoMechanism();
    OM_uint32 flags_ = GSS_C_MUTUAL_FLAG;
    GssContext context_;
    bool complete_ = false;
};

// GSS-API's description of a status pair.
std::string DescribeGss(OM_uint32 major, OM_uint32 minor);

}  // namespace negauth::harness
