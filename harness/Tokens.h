// Small conversions the tests, benchmarks and fuzz targets share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/Text.h>

namespace negauth::harness {

inline std::vector<std::uint8_t> FromBase64(const Text& text) {
    return text ? DecodeBase64(*text) : std::vector<std::uint8_t>();
}

// UTF-16 of an ASCII or UTF-8 text.
std::u16string Utf16(const std::string& utf8);

}  // namespace negauth::harness
