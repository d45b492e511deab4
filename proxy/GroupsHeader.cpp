/*
 * Writes the canonical SIDs in the order given, each followed by its name when a map is supplied
 * and knows it. AppendName chooses between the plain quoted form and the percent-escaped one.
 */
#include "proxy/GroupsHeader.h"

#include <algorithm>

namespace negauth::proxy {
namespace {

void AppendName(std::string& out, const std::string& name) {
    const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u <= 0x7E;
    });
    if (printable) {
        out += '"';
        for (const char c : name) {
            // Inside a plain string a quote or backslash would end it or start an escape, so `a"b`
            // is written as `"a\"b"`.
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
        return;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out += "%\"";
    for (const char c : name) {
        // Unsigned, so that a byte such as 0xC3 splits into the indexes 12 and 3, giving `%c3`; a
        // negative char would index outside the table.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '%' || c == '"') {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string GroupsHeaderValue(const std::vector<std::string>& sids, const SidNames* names) {
    std::string out;
    for (const std::string& sid : sids) {
        // Skipped before the separator is written, so a SID left out leaves no stray comma.
        if (CanonicalSid(sid) != sid) {
            continue;
        }
        if (!out.empty()) {
            out += ", ";
        }
        out += sid;
        const std::string* name = names != nullptr ? names->NameOf(sid) : nullptr;
        if (name != nullptr) {
            out += ";name=";
            AppendName(out, *name);
        }
    }
    return out;
}

}  // namespace negauth::proxy
