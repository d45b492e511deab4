// The library's replay check of a completed Kerberos exchange: the token's tag goes into the
// configured store, and the store's answer, under the configuration's policy, decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <negauth/AcceptorOptions.h>
#include <negauth/StatusCode.h>
#include <negauth/StatusDetail.h>

#include "replay/ReplayStore.h"

namespace negauth::replay {

// The guard's word on one exchange, as the host is to get it: Ok, or the refusal. An Ok may
// carry a message: what could not be checked (the store down under FailOpen).
struct ReplayCheck {
    Status status = Status::Ok;
    StatusCategory category = StatusCategory::None;
    std::string message;
};

class ReplayGuard {
public:
    // The guard for the options (kind None: none, with Status::Ok). A status other than Ok, with
    // `why`, when the options cannot be served (an address that cannot be read or resolved; a
    // build without stores).
    static Status Create(const ReplayStoreOptions& options, std::unique_ptr<ReplayGuard>& guard,
                         std::string& why);

    // `store` outlives the guard when `owned` is null.
    ReplayGuard(ReplayStore& store, std::unique_ptr<ReplayStore> owned,
                const ReplayStoreOptions& options);
    ReplayGuard(const ReplayGuard&) = delete;
    ReplayGuard& operator=(const ReplayGuard&) = delete;

    // `token` is the client's token of the leg that completed the Kerberos exchange. Safe to call
    // from many threads at once. Status::OutOfMemory when memory ran out: nothing is known.
    ReplayCheck Check(std::span<const std::uint8_t> token) noexcept;
    // As Check, the answer handed to `done`: here, before returning, unless the store has to be
    // waited for (Redis), then later on the store's thread. `done` must not throw.
    void CheckAsync(std::span<const std::uint8_t> token,
                    std::function<void(ReplayCheck)> done) noexcept;

private:
    // The token's tag, and this process's own word on it: a refusal, or nothing when the store
    // is to be asked (`seenHere`: this process recorded it as new).
    std::optional<ReplayCheck> FirstLevel(std::span<const std::uint8_t> token,
                                          std::optional<ReplayTag>& tag, bool& seenHere) const;
    // The store's answer under the policy.
    ReplayCheck Answer(Recorded answer, std::string why, bool seenHere) const;
    static ReplayCheck NoMemory() noexcept;
    // Tells the host that a store refused a tag for want of room.
    void Full(const std::string& why) const;

    ReplayStore& store_;
    const std::unique_ptr<ReplayStore> owned_;
    const char* const seenBy_;
    const std::chrono::milliseconds lifetime_;
    const bool failOpen_;
    const std::function<void(const std::string&)> whenFull_;
};

}  // namespace negauth::replay
