// Builds without the replay stores (Windows: Debian has neither OpenSSL nor hiredis for
// mingw-w64) refuse every store but none.
#include "replay/ReplayGuard.h"

namespace negauth::replay {

Status ReplayGuard::Create(const ReplayStoreOptions& options, std::unique_ptr<ReplayGuard>& guard,
                           std::string& why) {
    guard.reset();
    if (options.kind == ReplayStoreKind::None) {
        return Status::Ok;
    }
    why = "this build of the library has no replay stores";
    return Status::UnsupportedFunction;
}

ReplayGuard::ReplayGuard(ReplayStore& store, std::unique_ptr<ReplayStore> owned,
                         const ReplayStoreOptions& options)
    : store_(store),
      owned_(std::move(owned)),
      seenBy_(""),
      lifetime_(2 * options.clockSkew + options.margin),
      failOpen_(false) {}

void ReplayGuard::Full(const std::string& /*why*/) const {}

// Never reached, as Create makes no guard here; refused all the same should it be.
ReplayCheck ReplayGuard::Check(std::span<const std::uint8_t> /*token*/) noexcept {
    ReplayCheck refused;
    refused.status = Status::UnsupportedFunction;
    refused.category = StatusCategory::Unsupported;
    return refused;
}

void ReplayGuard::CheckAsync(std::span<const std::uint8_t> token,
                             std::function<void(ReplayCheck)> done) noexcept {
    done(Check(token));
}

}  // namespace negauth::replay
