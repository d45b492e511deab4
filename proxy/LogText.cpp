/*
 * Formats the current UTC time and appends text to a log line that the caller owns. The plain
 * field form overwrites awkward bytes and so loses them, while the JSON form escapes them and
 * keeps their value.
 */
#include "proxy/LogText.h"

#include <cstdio>
#include <ctime>

namespace negauth::proxy {
namespace {

std::string Formatted(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[40];
    const std::size_t length = std::strftime(when, sizeof when, format, &utc);
    // The length excludes the terminator and is 0 if the text did not fit, when the buffer must
    // not be read.
    return std::string(when, length);
}

}  // namespace

std::string IsoTime() {
    return Formatted("%Y-%m-%dT%H:%M:%SZ");
}

std::string CommonTime() {
    return Formatted("%d/%b/%Y:%H:%M:%S +0000");
}

void AppendField(std::string& line, std::string_view text, char quote) {
    if (text.empty()) {
        line.push_back('-');
        return;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A blank ends an unquoted field, so "a b" becomes "a_b"; between quotes it stays, but the
        // quote itself and the backslash are replaced.
        const bool unsafe = quote == 0 ? u <= 0x20 : u < 0x20 || c == quote || c == '\\';
        line.push_back(unsafe || u == 0x7F ? '_' : c);
    }
}

void AppendJson(std::string& line, std::string_view text) {
    line.push_back('"');
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line.push_back('\\');
            line.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            line += escaped;
        } else {
            line.push_back(c);
        }
    }
    line.push_back('"');
}

}  // namespace negauth::proxy
