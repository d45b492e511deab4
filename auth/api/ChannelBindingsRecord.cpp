#include "auth/api/ChannelBindingsRecord.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/NativeTypes.h"

namespace negauth {

using namespace platform;

std::vector<std::uint8_t> ChannelBindingsRecord(std::span<const std::uint8_t> applicationData) {
    if (applicationData.empty()) {
        return {};
    }
    if (applicationData.size() > std::numeric_limits<ULONG>::max() - sizeof(SEC_CHANNEL_BINDINGS)) {
        throw std::bad_alloc();
    }
    SEC_CHANNEL_BINDINGS record{};
    record.cbApplicationDataLength = static_cast<ULONG>(applicationData.size());
    record.dwApplicationDataOffset = sizeof(SEC_CHANNEL_BINDINGS);
    std::vector<std::uint8_t> block(sizeof record + applicationData.size());
    std::memcpy(block.data(), &record, sizeof record);
    std::memcpy(block.data() + sizeof record, applicationData.data(), applicationData.size());
    return block;
}

}  // namespace negauth
