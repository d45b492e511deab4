// A [[location]] of the config file: settings for the requests under one path prefix. What it
// leaves unset comes from the top level.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <negauth/AcceptorOptions.h>
#include "proxy/AllowRules.h"
#include "proxy/VerifierOptions.h"

namespace negauth::proxy {

struct LocationOptions {
    std::string path;  // normalised, without a trailing '/' but for "/" itself
    std::optional<bool> authenticate;
    std::optional<AllowedMechanisms> mechanisms;
    std::optional<bool> basic;
    std::optional<std::pair<std::string, std::string>> upstream;  // host, port
    std::optional<std::string> identityHeader;
    std::optional<std::string> mechanismHeader;
    // Set: the location answers front servers about other requests instead of serving.
    std::optional<VerifierOptions> verifier;
    std::optional<AllowRules> allow;  // set when the location names any allow list
    std::optional<std::string> groupsHeader;
};

// The index of the longest of `prefixes` that `path` lies under, segment by segment ("/app"
// covers "/app" and "/app/x", never "/application"); none when no prefix covers it. Both are
// normalised paths.
std::optional<std::size_t> LongestPrefix(const std::vector<std::string>& prefixes,
                                         std::string_view path);

}  // namespace negauth::proxy
