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

}  // namespace negauth::replay
