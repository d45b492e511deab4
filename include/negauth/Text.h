// How texts and byte arrays that may be absent cross the library's boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace negauth {

// A UTF-16 text that may be absent; absent and empty are distinct.
using Text = std::optional<std::u16string>;

// A byte array that carries its length and may be absent.
using ByteArray = std::optional<std::span<const std::uint8_t>>;

}  // namespace negauth
