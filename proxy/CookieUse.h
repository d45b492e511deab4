// What became of a request's session cookie, or of the one a sign-in was given: counted in
// /metrics by this name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace negauth::proxy {

enum class CookieUse : std::uint8_t {
    None,        // no cookie looked at or set
    Issued,      // a sign-in was given one
    NotIssued,   // a sign-in got none: its ticket ends within the second, or too many groups
    Accepted,    // served by its identity, without an exchange
    Malformed,   // not a cookie this proxy could have made
    UnknownKey,  // sealed by a key the key file no longer holds
    Altered,     // its seal does not open: changed, cut, or made for another listener or name
    Expired,     // past its end, the ticket's, or the lifetime configured now
    Misplaced,   // sound, but its sign-in is not taken where it was sent (a mechanism, Basic)
};

constexpr std::string_view CookieUseName(CookieUse use) {
    constexpr std::string_view kNames[] = {"none",     "issued",    "not_issued",
                                           "accepted", "malformed", "unknown_key",
                                           "altered",  "expired",   "misplaced"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(CookieUse::Misplaced) + 1);
    return kNames[static_cast<std::uint8_t>(use)];
}

}  // namespace negauth::proxy
