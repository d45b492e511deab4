/*
 * Maps a key to its cluster slot through a table-driven CRC16 that takes one lookup per byte. The
 * table is computed at compile time, so lookups depend on no initialisation order.
 */
#include "replay/RedisSlot.h"

#include <array>

namespace negauth::replay {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t Crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (const char c : bytes) {
        // The register's high byte, mixed with the next input byte, picks the entry; the cast
        // keeps the index below 256.
        const auto index = static_cast<std::uint8_t>((crc >> 8) ^ static_cast<std::uint8_t>(c));
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[index]);
    }
    return crc;
}

std::uint16_t SlotOfKey(std::string_view key) {
    if (const std::size_t open = key.find('{'); open != std::string_view::npos) {
        const std::size_t close = key.find('}', open + 1);
        // "a{b}c" hashes just "b"; in "a{}c" close equals open + 1, so the whole key is hashed.
        if (close != std::string_view::npos && close > open + 1) {
            key = key.substr(open + 1, close - open - 1);
        }
    }
    return static_cast<std::uint16_t>(Crc16(key) % kClusterSlots);
}

}  // namespace negauth::replay
