// The checks a request's head must pass before anything of it is believed (RFC 9112): where its
// body ends must be beyond doubt, since a front server and the upstream that read it
// differently see two requests where the other saw one (request smuggling), and its target must
// be a path this host can forward.
#pragma once

#include <optional>
#include <string_view>

#include "proxy/RequestHandler.h"

namespace negauth::proxy {

struct FramingRefusal {
    int status;
    std::string_view reason;
};

// Checks the head of `request`, whose body has not been read, and rewrites an absolute-form
// target ("http://host/path") to its path. A refusal is answered and the connection closed,
// since the bytes that follow cannot be told apart from a next request.
std::optional<FramingRefusal> CheckFraming(Request& request);

}  // namespace negauth::proxy
