#include "platform/ProcessAttach.h"

#include "auth/classes/AcceptorCredential.h"

namespace negauth::platform {

// The operating system runs the entry point before any thread of the process can reach the
// library, so this write needs none of the lock that guards the credential's later reads and
// writes.
void ProcessAttached() noexcept {
    g_credHandle = {0, 0};
}

}  // namespace negauth::platform
