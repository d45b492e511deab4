// The Cookie header as the proxy reads it (RFC 6265, 4.2: NAME=VALUE pairs separated by "; "),
// leniently, since browsers and scripts differ in spacing: only the pairs of one name matter to
// the proxy, and those it finds or removes; the rest pass as they came.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace negauth::proxy {

// The values of the pairs named `name` (case and all), in the header's order, their double
// quotes removed; at most `limit` of them.
std::vector<std::string_view> CookieValues(std::string_view header, std::string_view name,
                                           std::size_t limit = 8);

// The header without the pairs named `name`; none when nothing is left.
std::optional<std::string> WithoutCookie(std::string_view header, std::string_view name);

// A name RFC 6265 allows for a cookie: an RFC 9110 token.
bool IsCookieName(std::string_view name);

}  // namespace negauth::proxy
