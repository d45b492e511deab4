// Conversions between the seam's UTF-16 texts and the UTF-8 byte strings that GSS-API and PAM
// take and give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/NativeTypes.h"
#include "platform/posix/Secret.h"

namespace negauth::platform::posix {

// UTF-8 of `text`; none when it holds a lone surrogate, which no UTF-8 text can carry.
std::optional<std::string> ToUtf8(std::u16string_view text);

// The same for a secret: the result, and every intermediate copy, is wiped when released.
std::optional<Secret> SecretToUtf8(std::u16string_view text);

// UTF-16 of `text`; ill-formed sequences become U+FFFD, as names from a peer may hold anything.
std::u16string FromUtf8(std::string_view text);

// Whether two names are the same without regard to ASCII case, as Windows compares package,
// domain and machine names.
bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// The code units before the first NUL, or none for a null pointer.
std::optional<std::u16string_view> NulTerminated(const WCHAR* text);

}  // namespace negauth::platform::posix
