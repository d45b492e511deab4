/*
 * Reads Redis Cluster's redirection errors strictly: the prefix picks the kind, then slot, host
 * and port are cut out and checked. A part out of place gives nothing rather than half a
 * redirection, so the caller can treat the text as an ordinary error.
 */
#include "replay/RedisRedirect.h"

#include "replay/RedisSlot.h"

namespace negauth::replay {
namespace {

constexpr std::size_t kHostLimit = 255;

// A decimal number of at most `digits` digits, below `limit`.
std::optional<unsigned> Number(std::string_view text, std::size_t digits, unsigned limit) {
    // Checking the length first keeps the sum below from overflowing: five digits give at most
    // 99999.
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value < limit ? std::optional<unsigned>(value) : std::nullopt;
}

}  // namespace

std::optional<RedisRedirect> RedisRedirect::Parse(std::string_view error,
                                                  const std::string& askedHost) {
    RedisRedirect redirect;
    if (error.starts_with("MOVED ")) {
        error.remove_prefix(6);
    } else if (error.starts_with("ASK ")) {
        redirect.ask = true;
        error.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    const std::size_t space = error.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<unsigned> slot = Number(error.substr(0, space), 5, kClusterSlots);
    // The port follows the last ':', so that an IPv6 address keeps its own.
    const std::string_view node = error.substr(space + 1);
    const std::size_t colon = node.rfind(':');
    if (!slot || colon == std::string_view::npos) {
        return std::nullopt;
    }
    // "MOVED 3999 ::1:6381" gives host "::1" and port 6381. Another word after the port makes it
    // fail the digit check, so the redirection is refused.
    const std::optional<unsigned> port = Number(node.substr(colon + 1), 5, 65536);
    const std::string_view host = node.substr(0, colon);
    if (!port || *port == 0 || host.size() > kHostLimit ||
        host.find_first_of(" \r\n\t") != std::string_view::npos) {
        return std::nullopt;
    }
    redirect.slot = static_cast<std::uint16_t>(*slot);
    redirect.node.host = host.empty() ? askedHost : std::string(host);
    redirect.node.port = std::to_string(*port);
    return redirect;
}

}  // namespace negauth::replay
