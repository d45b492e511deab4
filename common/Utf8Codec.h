// The one UTF-8 <-> UTF-16 codec of the library. The strict forms back <negauth/Utf8.h> and
// every text of the UTF-8 API; the lenient form is for texts the platform wrote (messages), which
// are reported, not trusted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace negauth {

// Where and why a text could not be converted; `fault` is null when it could.
struct UtfFault {
    const char* fault = nullptr;
    std::size_t offset = 0;  // bytes of UTF-8, code units of UTF-16

    explicit operator bool() const noexcept { return fault != nullptr; }
};

// Each converts all of `text` into `out` (replaced, allocated once at its final size) or leaves
// `out` empty and says why.
UtfFault ConvertUtf8ToUtf16(std::string_view text, std::u16string& out);
UtfFault ConvertUtf16ToUtf8(std::u16string_view text, std::string& out);

// Whether `text` is well-formed UTF-8, converting nothing (a password is checked in place).
UtfFault CheckUtf8(std::string_view text);

// How many bytes `text` begins with that are ASCII.
std::size_t AsciiPrefix(std::string_view text);

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8Lenient(std::u16string_view text);

// Each ill-formed sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16Lenient(std::string_view text);

}  // namespace negauth
