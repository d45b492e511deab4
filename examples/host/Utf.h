// UTF-16 account names from the acceptor class as UTF-8 for the host's pages and log.
#pragma once

#include <string>
#include <string_view>

namespace negauth::demo {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace negauth::demo
