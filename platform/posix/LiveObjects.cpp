#include "platform/posix/LiveObjects.h"

#include "platform/posix/ContextBuffers.h"
#include "platform/posix/Credentials.h"
#include "platform/posix/Identity.h"
#include "platform/posix/SecurityContext.h"

namespace negauth::platform::posix {

LiveObjects CountLiveObjects() {
    return {TableOf<Credential>().Size(), TableOf<SecurityContext>().Size(),
            TableOf<AccessToken>().Size(), LiveContextBuffers()};
}

}  // namespace negauth::platform::posix
