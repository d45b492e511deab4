#include "proxy/RequestPath.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "proxy/HexValue.h"

namespace negauth::proxy {
namespace {

bool Unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Escapes read: an unreserved character decoded, the rest kept (upper-case hex) so that what
// they mean to the upstream does not change. None for an escape that could split or end a
// segment once the upstream decodes it.
std::optional<std::string> Decoded(std::string_view path) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\') {
            return std::nullopt;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= path.size()) {
            return std::nullopt;
        }
        const int high = HexValue(path[i + 1]);
        const int low = HexValue(path[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        if (byte == '/' || byte == '\\' || byte == 0) {
            return std::nullopt;
        }
        if (Unreserved(byte)) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
        i += 2;
    }
    return out;
}

// The path's segments with "." and ".." resolved and empty ones (doubled slashes) dropped; a
// ".." above the root stays at the root. A trailing "/", "/." or "/.." leaves a trailing '/'.
std::string WithoutDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    bool trailingSlash = false;
    std::size_t start = 1;  // past the leading '/'
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
            trailingSlash = last;
        } else if (segment == "." || segment.empty()) {
            trailingSlash = last ? true : trailingSlash;
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string_view segment : segments) {
        out += '/';
        out += segment;
    }
    if (out.empty() || trailingSlash) {
        out += '/';
    }
    return out;
}

}  // namespace

std::optional<RequestPath> NormaliseTarget(std::string_view target) {
    if (target.empty() || target.front() != '/' || target.find('#') != std::string_view::npos) {
        return std::nullopt;
    }
    RequestPath result;
    const std::size_t question = target.find('?');
    if (question != std::string_view::npos) {
        result.hasQuery = true;
        result.query = std::string(target.substr(question + 1));
    }
    const std::optional<std::string> decoded = Decoded(target.substr(0, question));
    if (!decoded) {
        return std::nullopt;
    }
    result.path = WithoutDotSegments(*decoded);
    return result;
}

}  // namespace negauth::proxy
