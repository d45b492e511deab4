#include "platform/posix/Utf.h"

#include "common/SecureZero.h"
#include "common/Utf8Codec.h"

namespace negauth::platform::posix {

std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    if (ConvertUtf16ToUtf8(text, out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Secret> SecretToUtf8(std::u16string_view text) {
    // The codec allocates its result once, at its final size: that one block is wiped here.
    std::string plain;
    if (ConvertUtf16ToUtf8(text, plain)) {
        return std::nullopt;
    }
    Secret out;
    out.Reserve(plain.size() + 1);
    for (const char byte : plain) {
        out.Append(byte);
    }
    SecureZero(plain.data(), plain.size());
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    return Utf8ToUtf16Lenient(text);
}

std::optional<std::u16string_view> NulTerminated(const WCHAR* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::u16string_view(text);
}

bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char16_t c) {
            return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace negauth::platform::posix
