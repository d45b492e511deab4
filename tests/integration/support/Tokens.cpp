#include "tests/integration/support/Tokens.h"

#include <negauth/Utf8.h>

namespace negauth::integration {

std::u16string Utf16(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}

}  // namespace negauth::integration
