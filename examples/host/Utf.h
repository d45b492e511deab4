// UTF-8 on the wire (HTTP headers, RFC 7617's charset), UTF-16 at the library's boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace negauth::demo {

// Null when `text` is not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Overwrites a string that held a secret before it goes away.
void Wipe(std::string& secret);
void Wipe(std::u16string& secret);

}  // namespace negauth::demo
