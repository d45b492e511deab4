#include "platform/posix/LiveObjects.h"

#include "platform/posix/Contexts.h"
#include "platform/posix/Credentials.h"
#include "platform/posix/Identity.h"

namespace negauth::platform::posix {

LiveObjects CountLiveObjects() {
    return {TableOf<Credential>().Size(), TableOf<SecurityContext>().Size(),
            TableOf<AccessToken>().Size(), LiveContextBuffers()};
}

}  // namespace negauth::platform::posix
