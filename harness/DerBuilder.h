// DER items built byte by byte, for tests and fuzz targets that wrap tokens of their own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace negauth::harness {

// One item: the tag, the definite length (long form from 128 on), the content.
inline std::vector<std::uint8_t> Tlv(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
    std::vector<std::uint8_t> item{tag};
    std::size_t n = content.size();
    if (n < 0x80) {
        item.push_back(static_cast<std::uint8_t>(n));
    } else {
        std::vector<std::uint8_t> length;
        for (; n > 0; n >>= 8) {
            length.insert(length.begin(), static_cast<std::uint8_t>(n & 0xFF));
        }
        item.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        item.insert(item.end(), length.begin(), length.end());
    }
    item.insert(item.end(), content.begin(), content.end());
    return item;
}

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace negauth::harness
