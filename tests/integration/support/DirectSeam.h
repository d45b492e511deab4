// One acceptor leg over the seam with the direct Kerberos path switched on or off, and what the
// leg came to, so that a test can put the same token through both and compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/NativeTypes.h"
#include "tests/integration/support/SeamCalls.h"

namespace negauth::integration {

// An acceptor credential for the realm's keytab by the library's record; released at the end.
class KeytabCredential {
public:
    // `flags`: NEGAUTH_ACCEPTOR_*; `principal`: the service, or null for any key.
    explicit KeytabCredential(ULONG flags, const char16_t* principal = nullptr,
                              const std::string& keytab = "");
    ~KeytabCredential();
    KeytabCredential(const KeytabCredential&) = delete;
    KeytabCredential& operator=(const KeytabCredential&) = delete;

    SECURITY_STATUS status() const { return status_; }
    CredHandle* handle() { return &handle_; }

private:
    CredHandle handle_{};
    SECURITY_STATUS status_;
};

// Channel bindings as the host gives them: application data, and optionally an initiator
// address of GSS_C_AF_INET (2).
struct HostBindings {
    Bytes applicationData;
    bool inetInitiator = false;
};

struct LegOutcome {
    SECURITY_STATUS status = 0;
    Bytes reply;
    ULONG attributes = 0;
    // Seconds from now to the context's expiry; a complete leg only.
    std::int64_t lifetime = 0;
    // A complete leg: the client's account and whether it bound the channel.
    std::optional<Account> account;
    bool bound = false;
    // The direct path accepted the token (its count moved).
    bool direct = false;
};

// One first leg on a new context, deleted afterwards; `direct` switches the direct path for
// this leg alone.
LegOutcome AcceptLeg(CredHandle* credential, const Bytes& token,
                     const std::optional<HostBindings>& bindings, bool direct);

std::string Describe(const LegOutcome& outcome);

}  // namespace negauth::integration
