/*
 * Decides which headers belong to a single connection and are not to be passed on: a fixed set,
 * plus whatever names the message's own Connection headers list. The constructor gathers those
 * names once, and Contains checks both sets without regard to case.
 */
#include "proxy/HopByHop.h"

#include <algorithm>
#include <cctype>

namespace negauth::proxy {
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter because tolower is undefined for negative values other than EOF.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

constexpr std::string_view kAlways[] = {
    "Connection",        "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "TE", "Trailer",
    "Transfer-Encoding", "Upgrade",    "Proxy-Connection",
};

}  // namespace

HopByHop::HopByHop(const std::vector<std::string_view>& connectionHeaders) {
    for (std::string_view value : connectionHeaders) {
        while (!value.empty()) {
            const auto comma = value.find(',');
            std::string_view name = value.substr(0, comma);
            const auto first = name.find_first_not_of(" \t");
            const auto last = name.find_last_not_of(" \t");
            // Empty elements are passed over: `close, , X-Trace` yields `close` and `X-Trace`.
            if (first != std::string_view::npos) {
                named.push_back(name.substr(first, last - first + 1));
            }
            value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        }
    }
}

bool HopByHop::Contains(std::string_view name) const {
    const auto matches = [name](std::string_view other) { return EqualsIgnoringCase(name, other); };
    return std::any_of(std::begin(kAlways), std::end(kAlways), matches) ||
           std::any_of(named.begin(), named.end(), matches);
}

}  // namespace negauth::proxy
