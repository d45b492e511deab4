// What the backend remembers of the calling thread's most recent deciding call, for
// GetLastStatusDetail: the security calls note their status and the mechanism of the context
// they worked on, the logon its last-error code.
#pragma once

#include "platform/windows/SystemApi.h"

namespace negauth::platform::windows {

// Notes a security call's status and the mechanism its context uses (NATIVE_MECHANISM_*), and
// returns the status.
SECURITY_STATUS NoteSecurityCall(SECURITY_STATUS status, ULONG mechanism);

// Notes a logon's outcome: 0 for an accepted one, else its last-error code.
void NoteLogonCall(DWORD error);

// The mechanism the Negotiate package chose for `context`; NATIVE_MECHANISM_NONE for no context
// or when the package does not say.
ULONG MechanismOf(::CtxtHandle* context);

}  // namespace negauth::platform::windows
