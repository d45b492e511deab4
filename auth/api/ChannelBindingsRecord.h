// Channel bindings in the form a SECBUFFER_CHANNEL_BINDINGS buffer carries them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace negauth {

// A SEC_CHANNEL_BINDINGS record with no addresses, followed by `applicationData`, in one block;
// empty for empty data (no bindings).
std::vector<std::uint8_t> ChannelBindingsRecord(std::span<const std::uint8_t> applicationData);

}  // namespace negauth
