/*
 * Cuts a Cookie header at its semicolons and hands each piece that is not blank to a visitor, as
 * views into the caller's text. CookieValues picks values out by name, and WithoutCookie joins the
 * other pieces again. The views CookieValues returns point into the header, so its text must
 * outlive them.
 */
#include "proxy/CookieHeader.h"

#include <algorithm>

namespace negauth::proxy {
namespace {

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

struct Pair {
    std::string_view whole;  // trimmed, as it came
    std::string_view name;
    std::string_view value;
};

// For `a=1; ; b` the visitor gets a with value 1, then b with an empty value; the blank piece
// between them is skipped.
template <class Visit>
void ForEachPair(std::string_view header, Visit visit) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        const std::string_view whole = Trimmed(header.substr(0, end));
        // The last piece has no semicolon, and npos + 1 would wrap to 0: nothing would be removed
        // and the loop would not end.
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        if (whole.empty()) {
            continue;
        }
        // The first equals sign splits, so `a=b=c` is a with the value `b=c`.
        const std::size_t equals = whole.find('=');
        Pair pair{whole, Trimmed(whole.substr(0, equals)), {}};
        if (equals != std::string_view::npos) {
            pair.value = Trimmed(whole.substr(equals + 1));
        }
        visit(pair);
    }
}

}  // namespace

std::vector<std::string_view> CookieValues(std::string_view header, std::string_view name,
                                           std::size_t limit) {
    std::vector<std::string_view> values;
    ForEachPair(header, [&](const Pair& pair) {
        if (pair.name != name || values.size() >= limit) {
            return;
        }
        std::string_view value = pair.value;
        // Two characters at least, so that a lone quote is not taken for both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        values.push_back(value);
    });
    return values;
}

std::optional<std::string> WithoutCookie(std::string_view header, std::string_view name) {
    std::string kept;
    ForEachPair(header, [&](const Pair& pair) {
        if (pair.name == name) {
            return;
        }
        if (!kept.empty()) {
            kept += "; ";
        }
        // The piece goes back with its quotes and inner spacing; only the blanks around it and the
        // separator are made uniform.
        kept += pair.whole;
    });
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

bool IsCookieName(std::string_view name) {
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

}  // namespace negauth::proxy
