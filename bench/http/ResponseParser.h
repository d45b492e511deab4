// The load generator's reading of an HTTP/1.1 response: just enough to know where one ends, its
// status, and whether the server will close the connection after it.
#pragma once

#include <cstddef>
#include <string_view>

namespace negauth::bench::http {

struct ParsedResponse {
    std::size_t length = 0;  // bytes of the whole response; 0 while it is incomplete
    int status = 0;
    bool closes = false;  // "Connection: close", or HTTP/1.0 without keep-alive
    bool malformed = false;
};

// Reads the response at the start of `received`, which may hold only part of it. A body is
// delimited by Content-Length or chunked transfer coding; a response with neither (other than
// 1xx, 204 and 304) runs to the end of the connection, which a keep-alive benchmark treats as
// malformed.
ParsedResponse ParseResponse(std::string_view received);

}  // namespace negauth::bench::http
