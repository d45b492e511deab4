// Base64 over UTF-8 text, for the UTF-8 interface: the alphabet is ASCII, so a token text needs
// no conversion to UTF-16 before it is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <negauth/Base64.h>

namespace negauth {

// As DecodeBase64 over UTF-16 does, byte for byte: any byte outside ASCII raises FormatError,
// as a character outside the alphabet does.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);

// As EncodeBase64 gives it, as UTF-8 (ASCII) text.
std::string EncodeBase64Utf8(std::span<const std::uint8_t> bytes);

}  // namespace negauth
