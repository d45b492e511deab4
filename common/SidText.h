// A binary SID as its text, "S-1-5-21-...": the revision, the identifier authority (decimal
// below 2^32, else hex as Windows writes it) and each sub-authority.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace negauth {

// Empty when the bytes are not one well-formed SID (revision 1, at most 15 sub-authorities,
// exactly as long as its count says).
std::string SidText(std::span<const std::uint8_t> sid);

// The binary SID of a text "S-1-a-s1-...": decimal parts only (the authority below 2^32, each
// sub-authority a 32-bit number, at most 15 of them); empty when the text is not one.
std::vector<std::uint8_t> SidOfText(std::string_view text);

}  // namespace negauth
