// What the initiator's tests share: the caller's reply variable, and views of the double that
// tell whether a leg gave back what it held.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include "tests/unit/DoubleFixture.h"
#include "tests/unit/TestableInitiator.h"

namespace negauth::testing {

using State = ChainedAuthenticationState;

// What the caller's reply variable holds before a call; a call that does not write it leaves it.
inline const Text kUntouched = u"caller's value";

class InitiatorTest : public DoubleTest {
protected:
    template <typename Initiator>
    std::int32_t Step(Initiator& initiator, const Text& serverToken) {
        return initiator.ProcessToken(serverToken, reply);
    }

    // Output tokens of the package not yet given back.
    std::size_t LiveOutputBlocks() const {
        return static_cast<std::size_t>(
            std::count_if(platform.resources.begin(), platform.resources.end(), [](const auto& r) {
                return r.second.kind == ResourceKind::ContextBuffer && r.second.releases == 0;
            }));
    }

    // Native text copies are the only fixed (not zero-filled) blocks the library asks for; this
    // counts the requests, failed ones included.
    std::size_t CopyRequests() const {
        return static_cast<std::size_t>(std::count(platform.localAllocFlags.begin(),
                                                   platform.localAllocFlags.end(), LMEM_FIXED));
    }
    std::vector<LocalFreeSeen> CopiesFreed() const {
        std::vector<LocalFreeSeen> copies;
        std::copy_if(platform.localFrees.begin(), platform.localFrees.end(),
                     std::back_inserter(copies),
                     [](const LocalFreeSeen& f) { return f.flags == LMEM_FIXED; });
        return copies;
    }
    // Every copy freed so far held only zeros when it went.
    void ExpectCopiesWiped() const {
        for (const LocalFreeSeen& copy : CopiesFreed()) {
            EXPECT_TRUE(copy.wiped) << "a text copy of " << copy.size << " bytes was not wiped";
        }
    }

    Text reply = kUntouched;
};

inline std::u16string Base64Of(const Bytes& bytes) {
    return EncodeBase64(bytes);
}

}  // namespace negauth::testing
