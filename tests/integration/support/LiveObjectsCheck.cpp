#include "tests/integration/support/LiveObjectsCheck.h"

#include <gtest/gtest.h>

#include "auth/classes/AcceptorCredential.h"
#include "platform/posix/LiveObjects.h"

namespace negauth::integration {

void ExpectNothingHeldButTheProcessCredential() {
    const auto live = platform::posix::CountLiveObjects();
    EXPECT_EQ(live.credentials, IsHandleEmpty(g_credHandle) ? 0u : 1u) << "credentials held";
    EXPECT_EQ(live.contexts, 0u) << "security contexts held";
    EXPECT_EQ(live.tokens, 0u) << "access tokens held";
    EXPECT_EQ(live.contextBuffers, 0u) << "output blocks held";
}

}  // namespace negauth::integration
