/*
 * Finds which configured path prefix covers a request path most closely, in one scan that needs no
 * sorted input.
 */
#include "proxy/LocationOptions.h"

namespace negauth::proxy {

std::optional<std::size_t> LongestPrefix(const std::vector<std::string>& prefixes,
                                         std::string_view path) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        const std::string_view prefix = prefixes[i];
        // "/" is tested apart because in "/app" the character after that prefix is 'a', not '/'.
        const bool covers =
            prefix == "/" || (path.starts_with(prefix) &&
                              (path.size() == prefix.size() || path[prefix.size()] == '/'));
        // The strict comparison keeps the earlier index when a prefix is listed twice.
        if (covers && (!best || prefix.size() > prefixes[*best].size())) {
            best = i;
        }
    }
    return best;
}

}  // namespace negauth::proxy
