/*
 * Converts between UTF-8 and UTF-16, strictly or leniently, and wipes strings that held secrets.
 * DecodeOne and ScalarAt each read one character and report bad input to their callers, which
 * either stop with a fault and its offset or substitute U+FFFD. The strict conversions and
 * EncodeUtf8 run twice over the input, first to measure and then to fill a result of exactly that
 * size, so both passes must treat each character alike. Runs of leading ASCII skip the decoder.
 */
#include "common/Utf8Codec.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <negauth/Errors.h>
#include <negauth/Utf8.h>
#include "common/SecureZero.h"

namespace negauth {
namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// One scalar value from text[i...]: its value and length, or a fault. Follows the well-formed
// byte sequences of Unicode (Table 3-7), so overlong forms, encoded surrogates and values past
// U+10FFFF are faults at their first byte.
struct Decoded {
    char32_t value;
    std::size_t length;
    const char* fault;
};

// Requires i < text.size(). On a fault the length is 0, so a caller must test the fault before
// advancing or it would loop forever.
Decoded DecodeOne(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return {lead, 1, nullptr};
    }
    std::size_t length;
    char32_t value;
    // The range allowed for the second byte; four lead bytes narrow it below, and later bytes take
    // the full continuation range.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only encode values below 0x80, which fit in one byte.
    if (lead < 0xC2) {
        return {0, 0, lead < 0xC0 ? "a continuation byte without a lead byte" : "an overlong form"};
    } else if (lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // below: overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // above: U+D800..U+DFFF
        }
    } else if (lead < 0xF5) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // below: overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // above: past U+10FFFF
        }
    } else {
        return {0, 0, lead < 0xF8 ? "a value beyond U+10FFFF" : "a byte that UTF-8 never uses"};
    }
    // Guards the reads below against running past the end.
    if (text.size() - i < length) {
        return {0, 0, "a truncated sequence"};
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) {
        // A byte that is no continuation means the sequence broke off; a continuation outside the
        // range is named after the lead that narrowed it.
        if (!IsContinuation(second)) {
            return {0, 0, "a truncated sequence"};
        }
        if (lead == 0xED) {
            return {0, 0, "a surrogate encoded in UTF-8"};
        }
        return {0, 0, lead == 0xF4 ? "a value beyond U+10FFFF" : "an overlong form"};
    }
    // Each further byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    value = (value << 6) | (second & 0x3F);
    for (std::size_t k = 2; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (!IsContinuation(next)) {
            return {0, 0, "a truncated sequence"};
        }
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, nullptr};
}

// The unit names what the offset counts, bytes for UTF-8 input and code units for UTF-16.
[[noreturn]] void RaiseFault(const UtfFault& fault, const char* form, const char* unit) {
    throw EncodingError(std::string("not well-formed ") + form + ": " + fault.fault + " at " +
                        unit + " " + std::to_string(fault.offset));
}

}  // namespace

// Token texts are base64, all ASCII: eight bytes are tested at a time.
std::size_t AsciiPrefix(std::string_view text) {
    std::size_t i = 0;
    // The copy avoids an unaligned read, and since the mask is the same for all eight bytes, byte
    // order does not matter. A hit leaves i at the start of its block, and the loop below finds
    // the exact byte.
    for (std::uint64_t eight = 0; text.size() - i >= sizeof eight; i += sizeof eight) {
        std::memcpy(&eight, text.data() + i, sizeof eight);
        if ((eight & 0x8080808080808080ull) != 0) {
            break;
        }
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

// The offset returned is that of the broken sequence's first byte, not of the byte that broke it.
UtfFault CheckUtf8(std::string_view text) {
    for (std::size_t i = AsciiPrefix(text); i < text.size();) {
        const Decoded decoded = DecodeOne(text, i);
        if (decoded.fault != nullptr) {
            return {decoded.fault, i};
        }
        i += decoded.length;
    }
    return {};
}

UtfFault ConvertUtf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    // First pass: validate and count, so that the result is allocated once and a secret leaves
    // no copy behind in a block that a growing string gave up.
    const std::size_t ascii = AsciiPrefix(text);
    std::size_t units = ascii;
    for (std::size_t i = ascii; i < text.size();) {
        const Decoded decoded = DecodeOne(text, i);
        if (decoded.fault != nullptr) {
            // The output was cleared above, so a fault leaves it empty, never half converted.
            return {decoded.fault, i};
        }
        units += decoded.value >= 0x10000 ? 2 : 1;
        i += decoded.length;
    }
    out.resize(units);
    // ASCII bytes are their code units.
    for (std::size_t i = 0; i < ascii; ++i) {
        out[i] = static_cast<unsigned char>(text[i]);
    }
    std::size_t at = ascii;
    for (std::size_t i = ascii; i < text.size();) {
        // No fault test is needed, as the first pass has accepted these same bytes.
        const Decoded decoded = DecodeOne(text, i);
        if (decoded.value >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten: U+1F600 leaves 0xF600,
            // giving D83D and DE00.
            const char32_t offset = decoded.value - 0x10000;
            out[at++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            out[at++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        } else {
            out[at++] = static_cast<char16_t>(decoded.value);
        }
        i += decoded.length;
    }
    return {};
}

// A broken sequence (its lead and the continuation bytes that follow it, up to the length the
// lead announces) becomes one U+FFFD; decoding resumes after it, so a stray byte costs one
// character and never the rest of the text.
std::u16string Utf8ToUtf16Lenient(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence yields more code units than it has bytes: four bytes
    // make at most two units, and a broken sequence makes one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded decoded = DecodeOne(text, i);
        if (decoded.fault != nullptr) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
            // Counting the first byte in advance guarantees progress. E2 82 41 takes two bytes for
            // one U+FFFD and then decodes 41 as "A".
            std::size_t taken = 1;
            while (taken < expected && i + taken < text.size() &&
                   IsContinuation(static_cast<unsigned char>(text[i + taken]))) {
                ++taken;
            }
            out.push_back(u'\uFFFD');
            i += taken;
            continue;
        }
        if (decoded.value >= 0x10000) {
            const char32_t offset = decoded.value - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(decoded.value));
        }
        i += decoded.length;
    }
    return out;
}

namespace {

// The scalar value at text[i...] and how many code units it takes; 0 units for a lone surrogate.
std::pair<char32_t, std::size_t> ScalarAt(std::u16string_view text, std::size_t i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
        return {unit, 1};
    }
    // A high surrogate counts only with a low one right behind it; a low one met first is lone.
    if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        return {0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00), 2};
    }
    // The zero length is the signal, because the value 0 is also a valid NUL character.
    return {0, 0};
}

std::size_t Utf8Length(char32_t value) {
    return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}

// Writes in place and moves `at` past the character, so the string must already have room. Bytes
// are filled from the last to the first because the low six bits come off first: 0x20AC gives AC,
// then 82, then E0 | 2 = E2.
void AppendUtf8(std::string& out, std::size_t& at, char32_t value) {
    const std::size_t length = Utf8Length(value);
    static constexpr unsigned char kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (std::size_t k = length; k-- > 1;) {
        out[at + k] = static_cast<char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    out[at] = static_cast<char>(kLead[length] | value);
    at += length;
}

std::string EncodeUtf8(std::u16string_view text, bool lenient, UtfFault& fault) {
    // ASCII, as base64 and most names are, is its own encoding.
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) {
        ++ascii;
    }
    std::size_t bytes = ascii;
    for (std::size_t i = ascii; i < text.size();) {
        auto [value, units] = ScalarAt(text, i);
        if (units == 0) {
            if (!lenient) {
                fault = {"a lone surrogate", i};
                return {};
            }
            // The replacement is counted as three bytes here, and the second pass has to make the
            // same substitution or its writes would no longer fit.
            value = 0xFFFD;
            units = 1;
        }
        bytes += Utf8Length(value);
        i += units;
    }
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < ascii; ++i) {
        out[i] = static_cast<char>(text[i]);
    }
    std::size_t at = ascii;
    for (std::size_t i = ascii; i < text.size();) {
        auto [value, units] = ScalarAt(text, i);
        // Reached in lenient mode alone; strict mode has already returned on a lone surrogate.
        if (units == 0) {
            value = 0xFFFD;
            units = 1;
        }
        AppendUtf8(out, at, value);
        i += units;
    }
    return out;
}

}  // namespace

UtfFault ConvertUtf16ToUtf8(std::u16string_view text, std::string& out) {
    UtfFault fault;
    // On a fault the encoder returns an empty string, so earlier contents of `out` are replaced
    // either way.
    out = EncodeUtf8(text, false, fault);
    return fault;
}

std::string Utf16ToUtf8Lenient(std::u16string_view text) {
    UtfFault unused;
    return EncodeUtf8(text, true, unused);
}

// Throws EncodingError on the first fault instead of returning it.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    if (const UtfFault fault = ConvertUtf8ToUtf16(text, out)) {
        RaiseFault(fault, "UTF-8", "byte");
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    if (const UtfFault fault = ConvertUtf16ToUtf8(text, out)) {
        RaiseFault(fault, "UTF-16", "code unit");
    }
    return out;
}

void Wipe(std::string& secret) noexcept {
    // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
    SecureZero(secret.data(), secret.size());
    secret.clear();
}

void Wipe(std::u16string& secret) noexcept {
    // The size counts code units, so it is scaled to bytes; otherwise half of the text would
    // remain.
    SecureZero(secret.data(), secret.size() * sizeof(char16_t));
    secret.clear();
}

}  // namespace negauth
