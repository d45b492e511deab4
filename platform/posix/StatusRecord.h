// The calling thread's one status record: what the platform answered, kept once, read both as
// the seam's GetLastStatusDetail and as GetLastNativeStatus (NativeStatus.h).
#pragma once

#include "platform/NativeTypes.h"
#include "platform/posix/NativeStatus.h"

namespace negauth::platform::posix {

// A call that GetLastStatusDetail describes (acquiring, accepting, initiating, completing, the
// token query and the logon), for as long as it lives: it begins as a success of `source`
// (NATIVE_SOURCE_*), and a failure recorded while it lives is what the call answered. Made around
// the call's guard, so that what the guard reports counts too.
class DescribedCall {
public:
    explicit DescribedCall(ULONG source);
    ~DescribedCall();
    DescribedCall(const DescribedCall&) = delete;
    DescribedCall& operator=(const DescribedCall&) = delete;
};

// The mechanism (NATIVE_MECHANISM_*) the running described call's context uses, as far as it is
// known.
void NoteCallMechanism(ULONG mechanism);

// Makes `native` the calling thread's last failure; within a described call, also what that
// call answered.
void RecordNativeStatus(NativeStatus native);

}  // namespace negauth::platform::posix
