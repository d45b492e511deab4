#include "platform/posix/NativeStatus.h"

#include <utility>

#include "platform/posix/LastCall.h"
#include "platform/posix/StatusMapping.h"

namespace negauth::platform::posix {
namespace {

thread_local NativeStatus t_lastNativeStatus;

}  // namespace

void RecordNativeStatus(NativeStatus native) {
    NoteCallFailure(native);
    t_lastNativeStatus = std::move(native);
}

NativeStatus GetLastNativeStatus() {
    return t_lastNativeStatus;
}

}  // namespace negauth::platform::posix
