/*
 * Converts SIDs between bytes and text, each direction checking its whole input and returning an
 * empty result for a malformed one. The authority is stored big-endian and the sub-authorities
 * little-endian, so the two need separate loops. A SID with an authority of 2^32 or more prints in
 * hex, which SidOfText does not read back.
 */
#include "common/SidText.h"

#include <cstdio>

namespace negauth {

std::string SidText(std::span<const std::uint8_t> sid) {
    // The length test comes first so that both header bytes exist before they are read. Two
    // sub-authorities require 8 + 4 * 2 = 16 bytes.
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
    // Least significant byte first: 15 00 00 00 in hex prints as 21.
    for (std::size_t at = 8; at < sid.size(); at += 4) {
        const std::uint32_t value = static_cast<std::uint32_t>(sid[at]) | (sid[at + 1] << 8) |
                                    (sid[at + 2] << 16) |
                                    (static_cast<std::uint32_t>(sid[at + 3]) << 24);
        text += '-';
        text += std::to_string(value);
    }
    return text;
}

std::vector<std::uint8_t> SidOfText(std::string_view text) {
    if (text.substr(0, 4) != "S-1-") {
        return {};
    }
    text.remove_prefix(4);
    std::vector<std::uint64_t> parts;
    for (;;) {
        // Eleven digits hold any 32-bit value and cannot overflow the 64-bit sum.
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (digits < text.size() && digits < 11 && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        // Sixteen parts are the authority plus the 15 sub-authorities allowed.
        if (digits == 0 || value > 0xFFFFFFFFu || parts.size() == 16) {
            return {};
        }
        parts.push_back(value);
        text.remove_prefix(digits);
        if (text.empty()) {
            break;
        }
        // Also rejects a trailing dash and the leftover digits of an overlong number.
        if (text[0] != '-' || text.size() == 1) {
            return {};
        }
        text.remove_prefix(1);
    }
    // The two zeros are the authority's high bytes, as it fits in 32 bits.
    std::vector<std::uint8_t> sid = {1, static_cast<std::uint8_t>(parts.size() - 1), 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8) {
        sid.push_back(static_cast<std::uint8_t>(parts[0] >> shift));
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<std::uint8_t>(parts[i] >> shift));
        }
    }
    return sid;
}

}  // namespace negauth
