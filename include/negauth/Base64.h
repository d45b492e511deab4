// The token text of the Negotiate scheme: standard base64 (RFC 4648 alphabet, '=' padding, no
// line breaks) over UTF-16 text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <negauth/Export.h>

namespace negauth {

// Zero bytes give the empty text. Raises std::bad_alloc when memory runs out.
NEGAUTH_API std::u16string EncodeBase64(std::span<const std::uint8_t> bytes);

// Blank, tab, CR and LF are skipped anywhere. What remains must be whole groups of four
// characters of the alphabet, with one or two '=' allowed only at the very end. Bits left over
// in the last character of a padded group are ignored, as the common converters do ("QR==" is
// "A", like "QQ=="). Anything else raises FormatError. Text of white space only gives zero bytes.
NEGAUTH_API std::vector<std::uint8_t> DecodeBase64(std::u16string_view text);

}  // namespace negauth
