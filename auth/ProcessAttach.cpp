#include "platform/ProcessAttach.h"

#include "auth/AcceptorCredential.h"

namespace negauth::platform {

void ProcessAttached() noexcept {
    g_credHandle = {0, 0};
}

}  // namespace negauth::platform
