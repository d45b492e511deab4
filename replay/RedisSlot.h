// Which of a Redis Cluster's 16384 slots holds a key: CRC16 (XMODEM: polynomial 0x1021, no
// reflection, initial value 0) of the key, or of its hash tag, the text between the first '{'
// and the next '}' when that text is not empty.
//
// The replay store's keys carry no hash tag of their own, so that the tags spread over every
// master; a prefix that held one would put them all in one slot, and they are still routed as
// the cluster would.
#pragma once

#include <cstdint>
#include <string_view>

namespace negauth::replay {

constexpr std::uint16_t kClusterSlots = 16384;

std::uint16_t Crc16(std::string_view bytes);

std::uint16_t SlotOfKey(std::string_view key);

}  // namespace negauth::replay
