// A binary SID as its text, "S-1-5-21-...": the revision, the identifier authority (decimal
// below 2^32, else hex as Windows writes it) and each sub-authority.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace negauth {

// Empty when the bytes are not one well-formed SID (revision 1, at most 15 sub-authorities,
// exactly as long as its count says).
std::string SidText(std::span<const std::uint8_t> sid);

}  // namespace negauth
