#include "proxy/MessageFraming.h"

#include <boost/beast/core/string.hpp>

#include <cctype>
#include <string>

namespace negauth::proxy {
namespace {

namespace http = boost::beast::http;

std::string_view View(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Chunked is the one transfer coding this host decodes, and it must come last and once: with
// any other coding, or chunked anywhere but at the end, the body's end is not where the chunks
// say, and the upstream may read it otherwise.
bool TransferCodingsAccepted(const Request& request) {
    int codings = 0;
    bool chunkedLast = false;
    for (const auto& field : request) {
        if (field.name() != http::field::transfer_encoding) {
            continue;
        }
        std::string_view value = View(field.value());
        for (;;) {
            const auto comma = value.find(',');
            const std::string_view coding = Trimmed(value.substr(0, comma));
            if (!coding.empty()) {
                ++codings;
                chunkedLast = boost::beast::iequals(coding, "chunked");
            }
            if (comma == std::string_view::npos) {
                break;
            }
            value.remove_prefix(comma + 1);
        }
    }
    return codings == 1 && chunkedLast;
}

// A Host value is a host and an optional port: nothing that could make it a path or userinfo.
bool HostValueAccepted(std::string_view host) {
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') {
            return false;
        }
    }
    return true;
}

// "http://authority/path?query" to "/path?query"; false for another scheme or no authority.
bool ToOriginForm(std::string_view target, std::string& path) {
    const auto colon = target.find("://");
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = target.substr(0, colon);
    if (!boost::beast::iequals(scheme, "http") && !boost::beast::iequals(scheme, "https")) {
        return false;
    }
    const std::string_view rest = target.substr(colon + 3);
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (authority.empty() || !HostValueAccepted(authority)) {
        return false;
    }
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // A fragment is never part of a request target.
    tail = tail.substr(0, tail.find('#'));
    path = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
    return true;
}

}  // namespace

std::optional<FramingRefusal> CheckFraming(Request& request) {
    if (request.method() == http::verb::connect) {
        // This host forwards requests, never tunnels.
        return FramingRefusal{501, "CONNECT is not served here"};
    }
    const bool transferEncoded = request.count(http::field::transfer_encoding) > 0;
    if (transferEncoded) {
        if (request.count(http::field::content_length) > 0) {
            return FramingRefusal{400, "Transfer-Encoding with Content-Length"};
        }
        if (request.version() < 11) {
            return FramingRefusal{400, "Transfer-Encoding in an HTTP/1.0 request"};
        }
        if (!TransferCodingsAccepted(request)) {
            return FramingRefusal{400, "a transfer coding other than a final chunked"};
        }
    }
    const std::size_t hosts = request.count(http::field::host);
    if (hosts > 1) {
        return FramingRefusal{400, "more than one Host header"};
    }
    if (hosts == 0 && request.version() >= 11) {
        return FramingRefusal{400, "no Host header"};
    }
    if (hosts == 1 && !HostValueAccepted(View(request[http::field::host]))) {
        return FramingRefusal{400, "malformed Host header"};
    }
    const std::string_view target = View(request.target());
    if (target.empty()) {
        return FramingRefusal{400, "no request target"};
    }
    if (target.front() == '/') {
        return std::nullopt;
    }
    if (target == "*" && request.method() == http::verb::options) {
        return std::nullopt;
    }
    std::string path;
    if (!ToOriginForm(target, path)) {
        return FramingRefusal{400, "a request target that is neither a path nor an http URL"};
    }
    request.target(path);
    return std::nullopt;
}

}  // namespace negauth::proxy
