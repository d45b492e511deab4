// The calling thread's most recent deciding call (acquiring, accepting, initiating, completing,
// the token query and the logon), as GetLastStatusDetail describes it: each such call begins
// as a success of the service it asks, and a failure it reports replaces that.
#pragma once

#include "platform/NativeTypes.h"
#include "platform/posix/NativeStatus.h"

namespace negauth::platform::posix {

// A deciding call for as long as it lives: it begins as a success of `source`, and a failure
// reported while it lives is what the call answered. Made around the call's guard, so that what
// the guard reports counts too.
class DecidingCall {
public:
    explicit DecidingCall(NativeSource source);
    ~DecidingCall();
    DecidingCall(const DecidingCall&) = delete;
    DecidingCall& operator=(const DecidingCall&) = delete;
};

// The mechanism (NATIVE_MECHANISM_*) the running call's context uses, as far as it is known.
void NoteCallMechanism(ULONG mechanism);

// Called by RecordNativeStatus: the running deciding call, if any, failed so.
void NoteCallFailure(const NativeStatus& native);

}  // namespace negauth::platform::posix
