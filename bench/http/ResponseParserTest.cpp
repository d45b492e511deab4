// Where the load generator thinks a response ends decides every count it reports: a response
// cut short or run together with the next would skew them silently.
#include <gtest/gtest.h>

#include <string>

#include "bench/http/ResponseParser.h"

namespace negauth::bench::http {
namespace {

struct Case {
    const char* name;
    std::string received;
    bool complete;  // all of `received` is one response
    int status;
    bool closes;
    bool malformed;
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kChunked =
    "HTTP/1.1 401 Unauthorized\r\ntransfer-encoding: chunked\r\n\r\n"
    "5;ext=1\r\nhello\r\n3\r\nabc\r\n0\r\nTrailer: x\r\n\r\n";

TEST(ResponseParserTest, FindsWhereEachResponseEnds) {
    const Case cases[] = {
        {"content length", kOk, true, 200, false, false},
        {"body still arriving", kOk.substr(0, kOk.size() - 1), false, 200, false, false},
        {"headers still arriving", "HTTP/1.1 200 OK\r\nContent-Len", false, 0, false, false},
        {"chunked, with extension and trailer", kChunked, true, 401, false, false},
        {"chunked, last chunk still arriving", kChunked.substr(0, kChunked.size() - 2), false, 401,
         false, false},
        {"chunked, data shorter than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, 200, false, false},
        {"connection close, any case",
         "HTTP/1.1 200 OK\r\nconnection: Close\r\ncontent-length: 0\r\n\r\n", true, 200, true,
         false},
        {"HTTP/1.0 closes unless kept alive", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true,
         200, true, false},
        {"HTTP/1.0 kept alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true, 200, false,
         false},
        {"no length: runs to the close", "HTTP/1.1 200 OK\r\n\r\nhello", false, 200, false, true},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, false, false},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, false, true},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", false, 200, false, true},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         200, false, true},
    };
    for (const Case& c : cases) {
        const ParsedResponse parsed = ParseResponse(c.received);
        EXPECT_EQ(parsed.length, c.complete ? c.received.size() : 0) << c.name;
        EXPECT_EQ(parsed.malformed, c.malformed) << c.name;
        if (!c.malformed) {
            EXPECT_EQ(parsed.status, c.status) << c.name;
            EXPECT_EQ(parsed.closes, c.closes) << c.name;
        }
    }
}

TEST(ResponseParserTest, TakesOnlyTheFirstOfTwoResponses) {
    EXPECT_EQ(ParseResponse(kOk + kOk).length, kOk.size());
    EXPECT_EQ(ParseResponse(kChunked + kOk).length, kChunked.size());
}

}  // namespace
}  // namespace negauth::bench::http
