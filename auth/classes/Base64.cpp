#include <negauth/Base64.h>

#include <array>

#include <negauth/Errors.h>
#include "auth/classes/Base64Utf8.h"
#include "common/SecureZero.h"

namespace negauth {
namespace {

constexpr char16_t kAlphabet[] =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 128> MakeDecodeTable() {
    std::array<std::uint8_t, 128> table{};
    for (auto& entry : table) {
        entry = kInvalid;
    }
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[kAlphabet[i]] = i;
    }
    table[' '] = kSkip;
    table['\t'] = kSkip;
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    table['='] = kPad;
    return table;
}

constexpr auto kDecode = MakeDecodeTable();

// What was decoded before the fault is wiped first: the text may be Basic credentials.
[[noreturn]] void Malformed(std::vector<std::uint8_t>& decoded) {
    SecureZero(decoded.data(), decoded.size());
    throw FormatError("token text is not well-formed base64");
}

}  // namespace

namespace {

template <typename Char>
std::basic_string<Char> Encode(std::span<const std::uint8_t> bytes) {
    std::basic_string<Char> text;
    text.resize((bytes.size() + 2) / 3 * 4);
    Char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *out++ = static_cast<Char>(kAlphabet[(group >> 18) & 0x3F]);
        *out++ = static_cast<Char>(kAlphabet[(group >> 12) & 0x3F]);
        *out++ = static_cast<Char>(kAlphabet[(group >> 6) & 0x3F]);
        *out++ = static_cast<Char>(kAlphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        *out++ = static_cast<Char>(kAlphabet[(group >> 18) & 0x3F]);
        *out++ = static_cast<Char>(kAlphabet[(group >> 12) & 0x3F]);
        *out++ = rest == 2 ? static_cast<Char>(kAlphabet[(group >> 6) & 0x3F]) : Char{'='};
        *out++ = Char{'='};
    }
    return text;
}

}  // namespace

std::u16string EncodeBase64(std::span<const std::uint8_t> bytes) {
    return Encode<char16_t>(bytes);
}

std::string EncodeBase64Utf8(std::span<const std::uint8_t> bytes) {
    return Encode<char>(bytes);
}

namespace {

// A code unit as the decode table indexes it; a byte of UTF-8 text is never negative.
unsigned UnitValue(char16_t unit) {
    return unit;
}
unsigned UnitValue(char unit) {
    return static_cast<unsigned char>(unit);
}

template <typename Char>
std::vector<std::uint8_t> Decode(std::basic_string_view<Char> text) {
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    std::uint8_t* out = bytes.data();
    std::uint32_t group = 0;
    int filled = 0;   // alphabet characters in the current group
    int padding = 0;  // '=' seen; nothing but white space may follow a complete padded group
    const Char* c = text.data();
    const Char* const end = c + text.size();
    while (c != end) {
        // Whole groups of four alphabet characters, the shape of almost every token text.
        if (filled == 0 && padding == 0) {
            while (end - c >= 4) {
                const unsigned c0 = UnitValue(c[0]), c1 = UnitValue(c[1]), c2 = UnitValue(c[2]),
                               c3 = UnitValue(c[3]);
                if (((c0 | c1 | c2 | c3) & ~0x7Fu) != 0) {
                    break;
                }
                const std::uint32_t a = kDecode[c0], b = kDecode[c1], d = kDecode[c2],
                                    e = kDecode[c3];
                if ((a | b | d | e) >= 64) {
                    break;
                }
                const std::uint32_t quad = (a << 18) | (b << 12) | (d << 6) | e;
                *out++ = static_cast<std::uint8_t>(quad >> 16);
                *out++ = static_cast<std::uint8_t>(quad >> 8);
                *out++ = static_cast<std::uint8_t>(quad);
                c += 4;
            }
            if (c == end) {
                break;
            }
        }
        const unsigned unit = UnitValue(*c++);
        const std::uint8_t value = unit < kDecode.size() ? kDecode[unit] : kInvalid;
        if (value == kSkip) {
            continue;
        }
        if (value == kInvalid) {
            Malformed(bytes);
        }
        if (value == kPad) {
            // Padding may only complete a group of two or three characters.
            if (filled + padding < 2 || filled + padding >= 4) {
                Malformed(bytes);
            }
            ++padding;
            continue;
        }
        if (padding > 0) {
            Malformed(bytes);
        }
        group = (group << 6) | value;
        if (++filled == 4) {
            *out++ = static_cast<std::uint8_t>(group >> 16);
            *out++ = static_cast<std::uint8_t>(group >> 8);
            *out++ = static_cast<std::uint8_t>(group);
            group = 0;
            filled = 0;
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) {
            Malformed(bytes);
        }
        group <<= 6 * padding;
        *out++ = static_cast<std::uint8_t>(group >> 16);
        if (filled == 3) {
            *out++ = static_cast<std::uint8_t>(group >> 8);
        }
    } else if (filled != 0) {
        Malformed(bytes);
    }
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> DecodeBase64(std::u16string_view text) {
    return Decode(text);
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
    return Decode(text);
}

}  // namespace negauth
