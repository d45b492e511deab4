#include "proxy/Verifier.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace negauth::proxy {
namespace {

VerifiedPath Refused(int status, std::string reason) {
    VerifiedPath refused;
    refused.status = status;
    refused.reason = std::move(reason);
    return refused;
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string copy(text);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    // A dual-stack listener sees an IPv4 client as ::ffff:a.b.c.d: one client, one spelling.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

Verifier::Verifier(VerifierOptions options, std::string prefix)
    : options(std::move(options)), prefix(std::move(prefix)) {}

VerifiedPath Verifier::PathOf(std::string_view peer, const RequestPath& request,
                              std::span<const std::string_view> named) const {
    const std::optional<std::string> address = CanonicalAddress(peer);
    if (!address || std::find(options.frontServers.begin(), options.frontServers.end(), *address) ==
                        options.frontServers.end()) {
        return Refused(403, "a verifier answers its front servers only");
    }
    if (options.originalUriHeader.empty()) {
        // The request path is the prefix, then the path asked about ("/verify/app/x" asks
        // about "/app/x"); the location matched the prefix by whole segments.
        RequestPath asked = request;
        if (prefix != "/") {
            asked.path = request.path.size() > prefix.size() ? request.path.substr(prefix.size())
                                                             : std::string("/");
        }
        return {std::move(asked), 0, {}};
    }
    // One copy only: of two, the front server's might not be the one read.
    if (named.size() != 1) {
        return Refused(400, "the front server names the request in exactly one " +
                                options.originalUriHeader + " header");
    }
    std::optional<RequestPath> asked = NormaliseTarget(named.front());
    if (!asked) {
        return Refused(400, options.originalUriHeader +
                                " is not a path (or holds an escaped '/', '\\' or NUL)");
    }
    return {std::move(asked), 0, {}};
}

std::string Verifier::ClientAddress(std::string_view peer,
                                    std::span<const std::string_view> named) const {
    if (options.clientAddressHeader.empty() || named.empty()) {
        return std::string(peer);
    }
    std::string_view last = named.back();
    if (const std::size_t comma = last.rfind(','); comma != std::string_view::npos) {
        last.remove_prefix(comma + 1);
    }
    const std::size_t first = last.find_first_not_of(" \t");
    const std::size_t end = last.find_last_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::string(peer);
    }
    // Whatever the front server wrote, the limit counts a client it can tell from the others,
    // never a text it has no address for.
    return CanonicalAddress(last.substr(first, end - first + 1)).value_or(std::string(peer));
}

}  // namespace negauth::proxy
