// Strict conversions between UTF-8, the texts of the UTF-8 API, and UTF-16, the texts of the
// classes. Nothing ill-formed is let through or replaced: such input raises EncodingError.
#pragma once

#include <string>
#include <string_view>

#include <negauth/Export.h>

namespace negauth {

// Raises EncodingError, naming the byte offset and the fault, for a truncated or ill-formed
// sequence, an overlong form, a surrogate encoded in UTF-8 or a value beyond U+10FFFF. The result
// is allocated once at its final size, so wiping it wipes the only copy (passwords).
NEGAUTH_API std::u16string Utf8ToUtf16(std::string_view text);

// Raises EncodingError, naming the code-unit offset, for a lone surrogate. Allocated once too.
NEGAUTH_API std::string Utf16ToUtf8(std::u16string_view text);

// Overwrites a string that held a secret (a password, a decoded Basic header) before it goes.
NEGAUTH_API void Wipe(std::string& secret) noexcept;
NEGAUTH_API void Wipe(std::u16string& secret) noexcept;

}  // namespace negauth
