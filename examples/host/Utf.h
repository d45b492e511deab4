// UTF-8 on the wire (HTTP headers, RFC 7617's charset), UTF-16 at the classes' boundary: the
// library's own codec (<negauth/Utf8.h>) in the forms the demo's callers want.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <negauth/Errors.h>
#include <negauth/Utf8.h>

namespace negauth::demo {

// Null when `text` is not well-formed UTF-8 (overlong forms and surrogates included).
inline std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    try {
        return negauth::Utf8ToUtf16(text);
    } catch (const EncodingError&) {
        return std::nullopt;
    }
}

// A name the platform gave that UTF-8 cannot carry (a lone surrogate) is shown as U+FFFD.
inline std::string Utf16ToUtf8(std::u16string_view text) {
    try {
        return negauth::Utf16ToUtf8(text);
    } catch (const EncodingError&) {
        return "\xEF\xBF\xBD";
    }
}

using negauth::Wipe;

}  // namespace negauth::demo
