// The request target as locations are matched against it and as the upstream gets it: one
// spelling per resource, so that no other spelling of a protected path can slip past the
// location that protects it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace negauth::proxy {

struct RequestPath {
    std::string path;   // normalised, always beginning with '/'
    std::string query;  // as sent, without its '?'; empty for none
    bool hasQuery = false;

    // What the upstream is sent: the normalised path, then the query as it came.
    std::string Target() const { return hasQuery ? path + "?" + query : path; }
};

// An origin-form target ("/a/b?q") normalised: percent-encoded unreserved characters decoded,
// the other escapes kept with upper-case hex, runs of '/' collapsed to one, "." and ".."
// segments removed (RFC 3986, 5.2.4). None for a target that no spelling makes safe: not
// beginning with '/', a broken escape, an encoded '/', '\' or NUL, a raw '\', or a fragment.
std::optional<RequestPath> NormaliseTarget(std::string_view target);

}  // namespace negauth::proxy
