#include "platform/posix/Utf.h"

namespace negauth::platform::posix {
namespace {

// Appends the UTF-8 of one code point.
template <typename Sink>
void PutCodePoint(char32_t c, Sink& sink) {
    if (c < 0x80) {
        sink.Append(static_cast<char>(c));
    } else if (c < 0x800) {
        sink.Append(static_cast<char>(0xC0 | (c >> 6)));
        sink.Append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        sink.Append(static_cast<char>(0xE0 | (c >> 12)));
        sink.Append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        sink.Append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        sink.Append(static_cast<char>(0xF0 | (c >> 18)));
        sink.Append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        sink.Append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        sink.Append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

template <typename Sink>
bool EncodeUtf8(std::u16string_view text, Sink& sink) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        PutCodePoint(c, sink);
    }
    return true;
}

struct StringSink {
    std::string& out;
    void Append(char byte) { out.push_back(byte); }
};

}  // namespace

std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    StringSink sink{out};
    if (!EncodeUtf8(text, sink)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Secret> SecretToUtf8(std::u16string_view text) {
    Secret out;
    // Three bytes per unit is the most UTF-8 needs, so the secret never moves while it grows.
    out.Reserve(text.size() * 3 + 1);
    if (!EncodeUtf8(text, out)) {
        return std::nullopt;
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        std::size_t extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        std::size_t taken = 1;
        bool wellFormed = true;
        for (; taken <= extra; ++taken) {
            if (i + taken >= size || (bytes[i + taken] & 0xC0) != 0x80) {
                wellFormed = false;
                break;
            }
            c = (c << 6) | (bytes[i + taken] & 0x3F);
        }
        // A broken sequence yields one U+FFFD and resumes at the byte that broke it.
        if (!wellFormed || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            i += taken;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += taken;
    }
    return out;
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
