/*
 * Turns the text of a SID map into two ordered maps, canonical SID to name and lower-cased name to
 * SID, and answers lookups in both directions. Parse walks the text line by line, and a line
 * passes CanonicalSid, NameFault and two duplicate checks before both maps take it, so the maps
 * mirror each other. The first bad line throws, so a caller never gets a half-read map. NameOf
 * needs a SID that already has its canonical spelling, while SidOf folds the name itself.
 */
#include "proxy/SidNames.h"

#include <cstdint>
#include <vector>

namespace negauth::proxy {
namespace {

// Folds A to Z by value and not by locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 for none: no
// overlong form, no surrogate, nothing past U+10FFFF.
std::size_t Utf8Sequence(std::string_view text) {
    // Plain char may be signed, and then a lead byte such as 0xC3 would be negative and fail the
    // range tests below. Byte 0 is read at once, so `text` must not be empty; NameFault's loop
    // condition sees to that.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t point = 0;
    // 0xC0 and 0xC1 could begin only overlong forms, so they fall through to 0 here and the
    // overlong test below need cover just lengths 3 and 4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Six bits come from each continuation byte: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
        // = 0xE9.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 decodes to 0, below 0x800, and F4 90 80
    // 80 to 0x110000, past the last code point.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
        return 0;
    }
    return length;
}

// Why a name cannot be one, or null: it is told to upstreams and written in logs, so text
// alone, in UTF-8, without control characters.
const char* NameFault(std::string_view name) {
    if (name.size() > SidNames::kMaxName) {
        return "the name is longer than 256 bytes";
    }
    for (std::size_t at = 0; at < name.size();) {
        const auto c = static_cast<unsigned char>(name[at]);
        // A tab counts too: it may part the SID from the name, but not stand inside the name.
        if (c < 0x20 || c == 0x7F) {
            return "the name has a control character";
        }
        const std::size_t length = Utf8Sequence(name.substr(at));
        if (length == 0) {
            return "the name is not UTF-8";
        }
        at += length;
    }
    return nullptr;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && Blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> CanonicalSid(std::string_view text) {
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') {
        return std::nullopt;
    }
    // The revision, the identifier authority (48 bits), then up to 15 sub-authorities (32 bits).
    std::vector<std::uint64_t> numbers;
    std::size_t at = 2;
    for (;;) {
        std::uint64_t value = 0;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
            // Checked after each digit, so the value is at most 48 bits wide before it is
            // multiplied by ten and cannot wrap in 64.
            if (value > 0xFFFF'FFFF'FFFFull) {
                return std::nullopt;
            }
            ++at;
        }
        // No digit was read: this catches "S-1--5" and a hyphen at the end.
        if (at == start) {
            return std::nullopt;
        }
        numbers.push_back(value);
        if (at == text.size()) {
            break;
        }
        // 17 is revision, authority and 15 sub-authorities. The count is tested only when more
        // text follows, so a SID of exactly 17 numbers passes.
        if (text[at] != '-' || numbers.size() == 17) {
            return std::nullopt;
        }
        ++at;
    }
    // At least one sub-authority is required, so "S-1-5" is refused.
    if (numbers.size() < 3 || numbers[0] != 1) {
        return std::nullopt;
    }
    std::string out = "S";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i >= 2 && numbers[i] > 0xFFFF'FFFFull) {
            return std::nullopt;
        }
        out += '-';
        out += std::to_string(numbers[i]);
    }
    return out;
}

SidNames SidNames::Parse(std::string_view text, const std::string& source) {
    // Throws on every call, so the code after a check may rely on it, as `*sid` does below.
    const auto fail = [&source](std::size_t line, const std::string& why) {
        throw SidNamesError(source + ":" + std::to_string(line) + ": " + why);
    };
    if (text.size() > kMaxBytes) {
        fail(1, "the file is larger than 1 MiB");
    }
    SidNames map;
    // Where each SID and each name was first given, for the error of a second.
    std::map<std::string, std::size_t, std::less<>> sidLine;
    std::map<std::string, std::size_t, std::less<>> nameLine;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos: the rest is the line, and the text is emptied
        // to end the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trimmed(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::size_t split = 0;
        while (split < line.size() && !Blank(line[split])) {
            ++split;
        }
        const std::string_view sidText = line.substr(0, split);
        const std::string_view name = Trimmed(line.substr(split));
        const std::optional<std::string> sid = CanonicalSid(sidText);
        if (!sid) {
            fail(number, "not a SID: each line is a SID, then its name");
        }
        if (name.empty()) {
            fail(number, "a SID without a name");
        }
        if (const char* fault = NameFault(name)) {
            fail(number, fault);
        }
        if (const auto seen = sidLine.find(*sid); seen != sidLine.end()) {
            fail(number, "this SID is named already, on line " + std::to_string(seen->second));
        }
        // Compared folded, so "Staff" and "STAFF" collide; SidOf could answer with only one of
        // them.
        std::string folded = Lower(name);
        if (const auto seen = nameLine.find(folded); seen != nameLine.end()) {
            fail(number, "this name is given already, on line " + std::to_string(seen->second));
        }
        sidLine.emplace(*sid, number);
        nameLine.emplace(folded, number);
        map.names.emplace(*sid, std::string(name));
        map.sids.emplace(std::move(folded), *sid);
    }
    return map;
}

const std::string* SidNames::NameOf(std::string_view sid) const {
    const auto found = names.find(sid);
    return found == names.end() ? nullptr : &found->second;
}

const std::string* SidNames::SidOf(std::string_view name) const {
    const auto found = sids.find(Lower(name));
    return found == sids.end() ? nullptr : &found->second;
}

}  // namespace negauth::proxy
