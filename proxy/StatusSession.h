// One connection to the status listener: a single request, unauthenticated, answered and
// closed. GET /health is 200 "ok" while the proxy serves (503 "draining" once SIGTERM came);
// GET /metrics is Prometheus' text; anything else 404. No credentials are read here, so the
// listener belongs on an address only the monitoring can reach.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>

#include "proxy/ServerContext.h"

namespace negauth::proxy {

// Must be owned by a shared_ptr before Start is called: both completion handlers hold a copy,
// which keeps the stream, buffer and messages alive until the last one has run. When that copy
// goes, the socket closes.
class StatusSession : public std::enable_shared_from_this<StatusSession> {
public:
    StatusSession(boost::asio::ip::tcp::socket socket, Runtime& runtime)
        : stream(std::move(socket)), runtime(runtime) {}

    void Start() {
        namespace http = boost::beast::http;
        parser.header_limit(8 * 1024);
        // A request that announces a body fails the read, and the connection is closed without an
        // answer.
        parser.body_limit(0);
        // One deadline for the whole session: Answer does not renew it, so reading the request and
        // writing the answer share these five seconds.
        stream.expires_after(std::chrono::seconds(5));
        http::async_read(stream, buffer, parser,
                         [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                             if (!ec) {
                                 self->Answer();
                             }
                         });
    }

private:
    void Answer() {
        namespace http = boost::beast::http;
        const auto& request = parser.get();
        const boost::beast::string_view target = request.target();
        response.version(11);
        response.keep_alive(false);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        // Tested before the target, so a POST to /health gets 405 and not the health answer.
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response.result(http::status::method_not_allowed);
            response.body() = "GET only\n";
        } else if (target == "/health") {
            // The flag stands alone, with no other data read on the strength of it, so relaxed
            // order is enough.
            const bool draining = runtime.draining.load(std::memory_order_relaxed);
            response.result(draining ? http::status::service_unavailable : http::status::ok);
            response.body() = draining ? "draining\n" : "ok\n";
        } else if (target == "/metrics") {
            response.result(http::status::ok);
            // Replaces the content type set above, as set keeps one value per field.
            response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            response.body() =
                runtime.metrics.Render(runtime.connections.load(std::memory_order_relaxed));
        } else {
            response.result(http::status::not_found);
            response.body() = "/health or /metrics\n";
        }
        // Takes Content-Length from the body, so it has to come after the branches that fill it.
        response.prepare_payload();
        // The write refers to `response` until it completes, which is why that is a member and not
        // a local.
        http::async_write(stream, response,
                          [self = shared_from_this()](boost::beast::error_code, std::size_t) {
                              // The session ends whether or not the write succeeded, so neither
                              // error is looked at.
                              boost::beast::error_code ignored;
                              self->stream.socket().shutdown(
                                  boost::asio::ip::tcp::socket::shutdown_send, ignored);
                          });
    }

    boost::beast::tcp_stream stream;
    Runtime& runtime;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request_parser<boost::beast::http::empty_body> parser;
    boost::beast::http::response<boost::beast::http::string_body> response;
};

}  // namespace negauth::proxy
