// The acceptor class's UTF-16 account names as UTF-8 for the host's pages and log, through the
// library's own codec (<negauth/Utf8.h>).
#pragma once

#include <string>
#include <string_view>

#include <negauth/Errors.h>
#include <negauth/Utf8.h>

namespace negauth::demo {

// A name the platform gave that UTF-8 cannot carry (a lone surrogate) is shown as U+FFFD.
inline std::string Utf16ToUtf8(std::u16string_view text) {
    try {
        return negauth::Utf16ToUtf8(text);
    } catch (const EncodingError&) {
        return "\xEF\xBF\xBD";
    }
}

}  // namespace negauth::demo
