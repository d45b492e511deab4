#include "common/SidText.h"

#include <cstdio>

namespace negauth {

std::string SidText(std::span<const std::uint8_t> sid) {
    if (sid.size() < 8 || sid[0] != 1 || sid[1] > 15 || sid.size() != 8 + 4u * sid[1]) {
        return {};
    }
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | sid[i];
    }
    char number[24];
    if (authority < (std::uint64_t{1} << 32)) {
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(authority));
    } else {
        std::snprintf(number, sizeof number, "0x%012llX",
                      static_cast<unsigned long long>(authority));
    }
    std::string text = std::string("S-1-") + number;
    for (std::size_t at = 8; at < sid.size(); at += 4) {
        const std::uint32_t value = static_cast<std::uint32_t>(sid[at]) | (sid[at + 1] << 8) |
                                    (sid[at + 2] << 16) |
                                    (static_cast<std::uint32_t>(sid[at + 3]) << 24);
        text += '-';
        text += std::to_string(value);
    }
    return text;
}

}  // namespace negauth
