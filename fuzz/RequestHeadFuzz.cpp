// A request head as a client sends it, through the parser the proxy's sessions use and the
// framing checks: no crash, and a head the checks let through has one Host at most, a path,
// "*" or nothing else as its target, and a body framed by one Content-Length or a final chunked.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "proxy/MessageFraming.h"

namespace http = boost::beast::http;
using negauth::proxy::WipingAllocator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body, WipingAllocator<char>> parser;
    parser.header_limit(80 * 1024);
    boost::beast::error_code ec;
    try {
        parser.put(boost::asio::buffer(data, size), ec);
    } catch (const std::length_error&) {
        return 0;  // a field Beast cannot hold: the session answers 431
    }
    if (ec || !parser.is_header_done()) {
        return 0;
    }
    negauth::proxy::Request& request = parser.get();
    if (negauth::proxy::CheckFraming(request)) {
        return 0;
    }
    const auto target = request.target();
    const bool pathOrStar = (!target.empty() && target.front() == '/') || target == "*";
    const bool framed = request.count(http::field::transfer_encoding) == 0 ||
                        request.count(http::field::content_length) == 0;
    if (!pathOrStar || !framed || request.count(http::field::host) > 1 ||
        request.method() == http::verb::connect) {
        std::abort();
    }
    return 0;
}
