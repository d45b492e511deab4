// The PAC logon information reader on hostile bytes: the input as a buffer of its own, and as
// edits to a well-formed buffer (pairs of offset and byte), which reach the deferred arrays and
// SIDs that random bytes seldom get to. A buffer it accepts holds only well-formed SIDs, and no
// more of them than its bytes could carry.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/SidText.h"
#include "harness/LogonInfoBuilder.h"
#include "platform/posix/LogonInfo.h"

namespace {

void Check(std::span<const std::uint8_t> buffer) {
    const auto info = negauth::platform::posix::ReadLogonInfo(buffer);
    if (!info) {
        return;
    }
    if (negauth::SidText(info->userSid).empty() || info->groups.size() > buffer.size() / 8) {
        std::abort();
    }
    for (const auto& group : info->groups) {
        if (negauth::SidText(group.sid).empty()) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check({data, size});
    static const std::vector<std::uint8_t> good = [] {
        negauth::harness::LogonInfoShape shape;
        shape.resourceDomain = {21, 1, 2, 3};
        shape.resourceGroups = {{1500, 7}};
        return negauth::harness::BuildLogonInfo(shape);
    }();
    std::vector<std::uint8_t> edited = good;
    for (std::size_t i = 0; i + 2 < size; i += 3) {
        const std::size_t at = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % good.size();
        edited[at] = data[i + 2];
    }
    Check(edited);
    return 0;
}
