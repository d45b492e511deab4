// The library's replay check of a completed Kerberos exchange: the token's tag goes into the
// configured store, and the store's answer, under the configuration's policy, decides.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <negauth/AcceptorOptions.h>
#include <negauth/StatusCode.h>

namespace negauth::replay {

struct ReplayVerdict {
    enum class Kind {
        Fresh,            // first seen: the exchange may stand
        FreshLocally,     // the store did not answer; first seen by this process (fail open)
        Replayed,         // seen before: refused as a replay
        Unavailable,      // the store did not answer (fail closed): refused
        NoAuthenticator,  // no AP-REQ in the token, so nothing to check it by: refused
    };
    Kind kind = Kind::Fresh;
    std::string message;
};

class ReplayGuard {
public:
    // The guard for the options (kind None: none, with Status::Ok). A status other than Ok, with
    // `why`, when the options cannot be served (an address that cannot be read or resolved; a
    // build without stores).
    static Status Create(const ReplayStoreOptions& options, std::unique_ptr<ReplayGuard>& guard,
                         std::string& why);

    virtual ~ReplayGuard() = default;
    // `token` is the client's token of the leg that completed the Kerberos exchange. Safe to call
    // from many threads at once.
    virtual ReplayVerdict Check(std::span<const std::uint8_t> token) = 0;
};

}  // namespace negauth::replay
