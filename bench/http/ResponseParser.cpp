#include "bench/http/ResponseParser.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace negauth::bench::http {
namespace {

constexpr std::string_view kEndOfLine = "\r\n";

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool Contains(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (SameText(text.substr(i, word.size()), word)) {
            return true;
        }
    }
    return false;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::size_t> Number(std::string_view text, int base) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// The length of a chunked body starting at `body`, or 0 while it is incomplete; nullopt when
// it is not chunked coding.
std::optional<std::size_t> ChunkedLength(std::string_view body) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = body.find(kEndOfLine, at);
        if (lineEnd == std::string_view::npos) {
            return 0;
        }
        std::string_view sizeLine = body.substr(at, lineEnd - at);
        sizeLine = sizeLine.substr(0, sizeLine.find(';'));
        const auto size = Number(Trimmed(sizeLine), 16);
        if (!size) {
            return std::nullopt;
        }
        at = lineEnd + kEndOfLine.size();
        if (*size == 0) {
            // Trailer fields, then an empty line.
            for (;;) {
                const std::size_t end = body.find(kEndOfLine, at);
                if (end == std::string_view::npos) {
                    return 0;
                }
                const bool empty = end == at;
                at = end + kEndOfLine.size();
                if (empty) {
                    return at;
                }
            }
        }
        if (body.size() < at + *size + kEndOfLine.size()) {
            return 0;
        }
        at += *size;
        if (body.substr(at, kEndOfLine.size()) != kEndOfLine) {
            return std::nullopt;
        }
        at += kEndOfLine.size();
    }
}

}  // namespace

ParsedResponse ParseResponse(std::string_view received) {
    ParsedResponse response;
    const std::size_t headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return response;
    }
    const std::string_view head = received.substr(0, headerEnd);
    const std::size_t statusEnd = head.find(kEndOfLine);
    const std::string_view statusLine = head.substr(0, statusEnd);
    const auto status = statusLine.size() >= 12 && statusLine.substr(0, 5) == "HTTP/"
                            ? Number(statusLine.substr(9, 3), 10)
                            : std::nullopt;
    if (!status) {
        response.malformed = true;
        return response;
    }
    response.status = static_cast<int>(*status);
    const bool http10 = statusLine.substr(0, 8) == "HTTP/1.0";
    bool keepAlive = false;
    bool chunked = false;
    std::optional<std::size_t> contentLength;
    std::size_t at = statusEnd == std::string_view::npos ? head.size() : statusEnd + 2;
    while (at < head.size()) {
        std::size_t end = head.find(kEndOfLine, at);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        const std::string_view line = head.substr(at, end - at);
        at = end + kEndOfLine.size();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (SameText(name, "content-length")) {
            contentLength = Number(value, 10);
            if (!contentLength) {
                response.malformed = true;
                return response;
            }
        } else if (SameText(name, "transfer-encoding")) {
            chunked = Contains(value, "chunked");
        } else if (SameText(name, "connection")) {
            response.closes = response.closes || Contains(value, "close");
            keepAlive = keepAlive || Contains(value, "keep-alive");
        }
    }
    response.closes = response.closes || (http10 && !keepAlive);
    const std::size_t bodyStart = headerEnd + 4;
    const std::string_view body = received.substr(bodyStart);
    std::size_t bodyLength = 0;
    if (chunked) {
        const auto length = ChunkedLength(body);
        if (!length) {
            response.malformed = true;
            return response;
        }
        if (*length == 0) {
            return response;
        }
        bodyLength = *length;
    } else if (contentLength) {
        if (body.size() < *contentLength) {
            return response;
        }
        bodyLength = *contentLength;
    } else if (!(response.status / 100 == 1 || response.status == 204 || response.status == 304)) {
        response.malformed = true;
        return response;
    }
    response.length = bodyStart + bodyLength;
    return response;
}

}  // namespace negauth::bench::http
