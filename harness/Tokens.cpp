#include "harness/Tokens.h"

#include <negauth/Utf8.h>

namespace negauth::harness {

std::u16string Utf16(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}

}  // namespace negauth::harness
