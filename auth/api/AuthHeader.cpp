#include <negauth/AuthHeader.h>

#include <cstddef>

namespace negauth {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsAlphaNumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// RFC 9110's tchar, of which a scheme is made.
bool IsTokenChar(char c) {
    return IsAlphaNumeric(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 9110's token68 before its trailing '='.
bool IsToken68Char(char c) {
    return IsAlphaNumeric(c) || std::string_view("-._~+/").find(c) != std::string_view::npos;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<AuthHeaderValue> ParseAuthHeader(std::string_view value) noexcept {
    std::size_t at = 0;
    const auto skip = [&](auto&& accepted) {
        const std::size_t start = at;
        while (at < value.size() && accepted(value[at])) {
            ++at;
        }
        return at - start;
    };
    skip(IsBlank);
    const std::size_t schemeStart = at;
    if (skip(IsTokenChar) == 0) {
        return std::nullopt;
    }
    AuthHeaderValue parsed;
    parsed.scheme = value.substr(schemeStart, at - schemeStart);
    // What follows a challenge: nothing but blanks, or the next challenge after a ','.
    const auto ends = [&] { return at == value.size() || value[at] == ','; };
    const std::size_t blanks = skip(IsBlank);
    if (ends()) {
        return parsed;
    }
    const std::size_t tokenStart = at;
    if (blanks == 0 || skip(IsToken68Char) == 0) {
        return std::nullopt;
    }
    skip([](char c) { return c == '='; });
    parsed.token68 = value.substr(tokenStart, at - tokenStart);
    skip(IsBlank);
    if (!ends()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string_view> TokenOf(std::string_view value, std::string_view scheme) noexcept {
    const std::optional<AuthHeaderValue> parsed = ParseAuthHeader(value);
    if (!parsed || !EqualsIgnoringCase(parsed->scheme, scheme)) {
        return std::nullopt;
    }
    return parsed->token68;
}

}  // namespace negauth
