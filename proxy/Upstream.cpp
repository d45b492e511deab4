/*
 * Sends a request to the upstream and turns its response, or the failure, into an UpstreamAnswer.
 * Forward chooses the path: without Negotiate, a buffered request may reuse a pooled connection
 * and a streamed one gets a new one; with Negotiate, the legs run on a connection made for that
 * request and dropped after it. Connection does the network work, one step at a time on the
 * calling thread. Callers must connect before they exchange, and a connection goes back to
 * IdleConnections only after a whole answer was read from it.
 */
#include "proxy/Upstream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <string.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <negauth/AuthHeader.h>
#include <negauth/Initiator.h>
#include "proxy/HopByHop.h"
#include "proxy/UpstreamSignIn.h"

namespace negauth::proxy {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Legs a Negotiate exchange may take before the host gives up on a misbehaving upstream.
constexpr int kMaxLegs = 6;

// One connection whose every step is an asynchronous call run to its end on a private event
// loop, so that the stream's deadline bounds it: blocking calls have no timeout of their own.
class Connection {
public:
    // `tls`, when given, is the client context the upstream's certificate is verified with.
    Connection(const UpstreamSettings& settings, net::ssl::context* tls) : settings(settings) {
        // Whether `secure` holds a value is what later steps test to choose between TLS and plain
        // TCP.
        if (tls != nullptr) {
            secure.emplace(loop, *tls);
        }
    }

    beast::error_code Connect() {
        beast::error_code ec;
        tcp::resolver resolver(loop);
        const auto endpoints = resolver.resolve(settings.host, settings.port, ec);
        if (ec) {
            return ec;
        }
        beast::tcp_stream& tcpStream = Lowest();
        // Not renewed before the handshake, so connectTimeout bounds the TCP connect and the TLS
        // handshake together.
        tcpStream.expires_after(settings.connectTimeout);
        // The handler writes to a local through a reference; that holds because RunLoop returns
        // only once the handler has run.
        tcpStream.async_connect(endpoints,
                                [&](beast::error_code e, const tcp::endpoint&) { ec = e; });
        RunLoop();
        if (!ec) {
            tcpStream.socket().set_option(tcp::no_delay(true), ec);
        }
        if (ec || !secure) {
            return ec;
        }
        // The certificate must name the host (or the name the settings give), checked by
        // OpenSSL during the handshake; SNI names it too, unless it is an address (RFC 6066).
        const std::string& name = settings.tlsName.empty() ? settings.host : settings.tlsName;
        SSL* ssl = secure->native_handle();
        beast::error_code parsed;
        net::ip::make_address(name, parsed);
        const bool named =
            parsed ? SSL_set1_host(ssl, name.c_str()) == 1 &&
                         SSL_set_tlsext_host_name(ssl, name.c_str()) == 1
                   : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
        if (!named) {
            return {static_cast<int>(ERR_get_error()), net::error::get_ssl_category()};
        }
        // Without this an OpenSSL client goes on with the handshake even when the certificate
        // fails verification. It has to be set before the handshake starts.
        secure->set_verify_mode(net::ssl::verify_peer);
        secure->async_handshake(net::ssl::stream_base::client,
                                [&](beast::error_code e) { ec = e; });
        RunLoop();
        return ec;
    }

    // Sends a buffered request and reads its answer. `parser` holds a whole answer only when the
    // returned error is clear; after a failed write it is as the caller left it.
    beast::error_code Exchange(http::request<http::string_body>& request,
                               std::optional<http::response_parser<http::string_body>>& parser) {
        beast::error_code ec;
        Lowest().expires_after(settings.readTimeout);
        const auto wrote = [&](beast::error_code e, std::size_t) { ec = e; };
        if (secure) {
            http::async_write(*secure, request, wrote);
        } else {
            http::async_write(plain, request, wrote);
        }
        RunLoop();
        if (ec) {
            return ec;
        }
        return ReadAnswer(parser);
    }

    // The head, then the body as the pipe yields it: chunked when its length is not known.
    beast::error_code ExchangeStreamed(
        http::request<http::empty_body>& request, BodyPipe& body,
        std::optional<http::response_parser<http::string_body>>& parser) {
        beast::error_code ec;
        const auto wrote = [&](beast::error_code e, std::size_t) { ec = e; };
        http::request_serializer<http::empty_body> head(request);
        Lowest().expires_after(settings.readTimeout);
        if (secure) {
            http::async_write_header(*secure, head, wrote);
        } else {
            http::async_write_header(plain, head, wrote);
        }
        RunLoop();
        // Has to agree with the framing StreamedHead announced; both derive it from whether the
        // pipe knows its length.
        const bool chunked = !body.Length().has_value();
        std::string chunk;
        while (!ec) {
            const BodyPipe::Pulled pulled = body.Pull(chunk, settings.readTimeout);
            if (pulled == BodyPipe::Pulled::Failed) {
                // The body stays unfinished, without a last chunk or short of its announced
                // length, so the upstream cannot take the part it got for the whole.
                ec = net::error::operation_aborted;
                break;
            }
            if (pulled == BodyPipe::Pulled::End) {
                if (chunked) {
                    // The zero-length chunk marks the end. With a known length the byte count does
                    // that, and nothing more is sent.
                    WriteAll(http::make_chunk_last(), ec);
                }
                break;
            }
            if (chunked) {
                // Adds the size line in hexadecimal and the closing line break: 8192 bytes go out
                // as "2000", the data, then an empty line end.
                WriteAll(http::make_chunk(net::buffer(chunk)), ec);
            } else {
                WriteAll(net::buffer(chunk), ec);
            }
        }
        // Body bytes may be private, and unlike a plain memset this wipe is not optimized away. It
        // and Leave run however the loop ended, also when the head could not be written.
        explicit_bzero(chunk.data(), chunk.size());
        body.Leave();
        if (ec) {
            return ec;
        }
        return ReadAnswer(parser);
    }

private:
    template <class Buffers>
    void WriteAll(const Buffers& buffers, beast::error_code& ec) {
        const auto wrote = [&](beast::error_code e, std::size_t) { ec = e; };
        // Renewed for each piece, so readTimeout limits one write and not the whole upload, which
        // may take far longer.
        Lowest().expires_after(settings.readTimeout);
        if (secure) {
            net::async_write(*secure, buffers, wrote);
        } else {
            net::async_write(plain, buffers, wrote);
        }
        RunLoop();
    }

    beast::error_code ReadAnswer(std::optional<http::response_parser<http::string_body>>& parser) {
        beast::error_code ec;
        const auto wrote = [&](beast::error_code e, std::size_t) { ec = e; };
        // A parser takes one message, so a new one replaces what an earlier attempt or leg left
        // behind.
        parser.emplace();
        // A longer body ends the read with an error; the caller gets no truncated answer.
        parser->body_limit(settings.maxBody);
        parser->header_limit(96 * 1024);
        Lowest().expires_after(settings.readTimeout);
        if (secure) {
            http::async_read(*secure, buffer, *parser, wrote);
        } else {
            http::async_read(plain, buffer, *parser, wrote);
        }
        RunLoop();
        return ec;
    }

    beast::tcp_stream& Lowest() { return secure ? beast::get_lowest_layer(*secure) : plain; }

    // run returns when no handler is left and leaves the loop stopped; without restart the next
    // run would return at once and its step would never happen.
    void RunLoop() {
        loop.run();
        loop.restart();
    }

    // Held by reference, so the settings must outlive the connection, pooled ones included.
    const UpstreamSettings& settings;
    // Declared before the streams, so it is built before them and destroyed after them, as they
    // need it throughout.
    net::io_context loop{1};
    beast::tcp_stream plain{loop};  // unused with TLS
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    // Kept across exchanges, because a read may take in more bytes than the current answer needs.
    beast::flat_buffer buffer;
};

// A connection the upstream closed while it idled fails before any byte of an answer; the
// request is then sent again on a new connection if sending it twice does no harm.
bool Retriable(const beast::error_code& ec, std::string_view method) {
    // Timeouts and parse errors are not in this list, so they are reported and not retried. Nor
    // are POST and PATCH sent again, since the upstream may have acted on the first copy.
    const bool closedUnused = ec == http::error::end_of_stream || ec == net::error::eof ||
                              ec == net::error::connection_reset || ec == net::error::broken_pipe;
    return closedUnused && (method == "GET" || method == "HEAD" || method == "OPTIONS" ||
                            method == "PUT" || method == "DELETE" || method == "TRACE");
}

// The token of a "Negotiate <token>" challenge (the scheme in any case); empty when the header
// has none.
std::string_view ChallengeToken(const http::response<http::string_body>& response) {
    // Looks through repeated WWW-Authenticate fields and skips a bare "Negotiate". The view
    // returned points into `response`, so it must be used before that is destroyed.
    for (const auto& field : response.base()) {
        if (field.name() != http::field::www_authenticate) {
            continue;
        }
        const std::string_view value(field.value().data(), field.value().size());
        if (const std::optional<std::string_view> token = TokenOf(value, "Negotiate");
            token && !token->empty()) {
            return *token;
        }
    }
    return {};
}

// A step that neither continues nor has succeeded is a failure; Forward tests for exactly that
// after the first step and between legs.
bool Continues(const Result& step) {
    return step.status == Status::ContinueNeeded || step.status == Status::CompleteAndContinue;
}

// The security status when the platform gave one, else what the library decided.
std::string Why(const Result& step) {
    if (step.nativeStatus == 0) {
        return "initiator status " + std::string(ToString(step.status));
    }
    // Room for the ten characters and the terminator. The cast shows a negative status as its bit
    // pattern: -2146893044 prints as 0x8009030C.
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(step.nativeStatus));
    return "initiator status " + std::string(status);
}

// The head every forwarded request carries, buffered or streamed.
template <typename Body>
http::request<Body> ForwardedHead(const ForwardRequest& forward, const UpstreamSettings& settings) {
    http::request<Body> request;
    request.method_string(forward.method);
    request.target(forward.target);
    request.version(11);
    // insert keeps repeated headers as separate fields, where set would leave only the last.
    for (const auto& [name, value] : forward.headers) {
        request.insert(name, value);
    }
    // Comes after the loop so that it replaces a Host among the forwarded headers: host "app" and
    // port "8080" give "app:8080". Via is inserted instead, which leaves the entries of earlier
    // proxies in place.
    request.set(http::field::host, settings.host + ":" + settings.port);
    request.insert(http::field::via, "1.1 negauth-proxy");
    return request;
}

http::request<http::string_body> UpstreamRequest(const ForwardRequest& forward,
                                                 const UpstreamSettings& settings) {
    auto request = ForwardedHead<http::string_body>(forward, settings);
    request.body() = forward.body;
    request.keep_alive(true);
    // Works out the length from the body, so the body must be set first.
    request.prepare_payload();
    return request;
}

// The head of a request whose body is relayed as it arrives.
http::request<http::empty_body> StreamedHead(const ForwardRequest& forward,
                                             const UpstreamSettings& settings) {
    auto request = ForwardedHead<http::empty_body>(forward, settings);
    request.keep_alive(true);
    // The request declares its length or chunked framing here, before any body byte is pulled;
    // ExchangeStreamed then follows the same choice.
    if (const auto length = forward.stream->Length()) {
        request.content_length(*length);
    } else {
        request.chunked(true);
    }
    return request;
}

// Moves status, headers and body into `answer`, leaving `response` without its body. With
// `exchangeComplete` false, WWW-Authenticate is passed on, so a challenge the host did not answer
// still reaches the client.
void TakeAnswer(http::response<http::string_body>& response, bool exchangeComplete,
                UpstreamAnswer& answer) {
    answer.httpStatus = static_cast<int>(response.result_int());
    // Collected in a pass of its own, since a Connection field may name a header that stands
    // before it in the response.
    std::vector<std::string_view> connection;
    for (const auto& field : response.base()) {
        if (field.name() == http::field::connection) {
            connection.emplace_back(field.value().data(), field.value().size());
        }
    }
    const HopByHop hopByHop(connection);
    for (const auto& field : response.base()) {
        const std::string_view name(field.name_string().data(), field.name_string().size());
        // The upstream's final Negotiate token was for this host; Content-Length is the host's
        // to set for the body it sends.
        if (hopByHop.Contains(name) || field.name() == http::field::content_length ||
            (exchangeComplete && field.name() == http::field::www_authenticate)) {
            continue;
        }
        answer.headers.emplace_back(name,
                                    std::string_view(field.value().data(), field.value().size()));
    }
    answer.body = std::move(response.body());
}

}  // namespace

// Holds connections between requests. A connection is moved in and out under the lock, so one
// caller at a time owns it and no network step runs while the lock is held.
class IdleConnections {
public:
    explicit IdleConnections(std::size_t limit) : limit(limit) {}

    std::unique_ptr<Connection> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (idle.empty()) {
            return nullptr;
        }
        // The newest comes out first: it has idled the shortest, so the upstream is least likely
        // to have closed it.
        std::unique_ptr<Connection> connection = std::move(idle.back());
        idle.pop_back();
        return connection;
    }

    void Give(std::unique_ptr<Connection> connection) {
        std::lock_guard<std::mutex> lock(mutex);
        // When the pool is full the connection is closed as the parameter goes away. With a limit
        // of 0 that happens to each one given.
        if (idle.size() < limit) {
            idle.push_back(std::move(connection));
        }
    }

private:
    const std::size_t limit;
    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;
};

// Negotiate gets a pool of 0, because a connection may be authenticated as one user and must not
// serve another. The limit is read through `this->settings`, as the parameter has been moved from
// by then.
Upstream::Upstream(UpstreamSettings settings)
    : settings(std::move(settings)),
      idle(std::make_shared<IdleConnections>(this->settings.negotiate ? 0
                                                                      : this->settings.poolSize)) {
    if (!this->settings.tls) {
        return;
    }
    tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
    // Leaves TLS 1.2 and later.
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    if (this->settings.caFile.empty()) {
        tls->set_default_verify_paths(ec);
    } else {
        tls->load_verify_file(this->settings.caFile, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot read the upstream's CA file " + this->settings.caFile +
                                 ": " + ec.message());
    }
}

// A streamed body cannot be sent twice: it goes on a new connection, where a failure is the
// upstream's and not a closed idle connection's.
UpstreamAnswer Upstream::ForwardStreamed(const ForwardRequest& forward) const {
    UpstreamAnswer answer;
    auto connection = std::make_unique<Connection>(settings, tls.get());
    if (const beast::error_code ec = connection->Connect()) {
        // ExchangeStreamed leaves the pipe on its own paths; it is not reached here, so the pipe
        // is left by hand.
        forward.stream->Leave();
        answer.detail = "upstream unreachable: " + ec.message();
        return answer;
    }
    http::request<http::empty_body> request = StreamedHead(forward, settings);
    std::optional<http::response_parser<http::string_body>> parser;
    if (const beast::error_code ec =
            connection->ExchangeStreamed(request, *forward.stream, parser)) {
        answer.detail = "upstream: " + ec.message();
        return answer;
    }
    const bool keep = parser->get().keep_alive();
    TakeAnswer(parser->get(), false, answer);
    // Although a streamed request never takes a pooled connection, the one it made may serve later
    // buffered requests.
    if (keep) {
        idle->Give(std::move(connection));
    }
    return answer;
}

UpstreamAnswer Upstream::ForwardPlain(const ForwardRequest& forward) const {
    if (forward.stream) {
        return ForwardStreamed(forward);
    }
    UpstreamAnswer answer;
    http::request<http::string_body> request = UpstreamRequest(forward, settings);
    std::unique_ptr<Connection> connection = idle->Take();
    const bool reused = connection != nullptr;
    std::optional<http::response_parser<http::string_body>> parser;
    beast::error_code ec;
    if (reused) {
        ec = connection->Exchange(request, parser);
        // Dropping the connection sends control to the block below, which opens a new one. Just
        // one pooled connection is tried: a GET that meets a stale one goes straight to a new
        // connection, while a POST fails here.
        if (ec && Retriable(ec, forward.method)) {
            connection.reset();
        } else if (ec) {
            answer.detail = "upstream: " + ec.message();
            return answer;
        }
    }
    if (!connection) {
        connection = std::make_unique<Connection>(settings, tls.get());
        if ((ec = connection->Connect())) {
            answer.detail = "upstream unreachable: " + ec.message();
            return answer;
        }
        // A failure on a new connection is final, whatever the method.
        if ((ec = connection->Exchange(request, parser))) {
            answer.detail = "upstream: " + ec.message();
            return answer;
        }
    }
    const bool keep = parser->get().keep_alive();
    TakeAnswer(parser->get(), false, answer);
    if (keep) {
        idle->Give(std::move(connection));
    }
    return answer;
}

UpstreamAnswer Upstream::Forward(const ForwardRequest& forward, const BasicCredentials* chain,
                                 const std::function<bool()>& proceed) const {
    if (!settings.negotiate) {
        // An empty `proceed` means go ahead. It is asked before a connection is taken or made, so
        // an abandoned request sends nothing to the upstream.
        if (proceed && !proceed()) {
            if (forward.stream) {
                forward.stream->Leave();
            }
            UpstreamAnswer abandoned;
            abandoned.abandoned = true;
            return abandoned;
        }
        return ForwardPlain(forward);
    }
    UpstreamAnswer answer;
    if (forward.stream) {
        // Every leg of the exchange may carry the body again: a streamed one cannot be.
        forward.stream->Leave();
        answer.detail = "a streamed body cannot be sent through a Negotiate exchange";
        return answer;
    }
    InitiatorOptions options;
    options.target = settings.servicePrincipal;
    UpstreamSignIn signIn =
        BeginUpstreamSignIn(forward.delegation, forward.delegatedFrom, chain, options);
    // Asked after the sign-in has begun, which may take time, and before connecting, so a request
    // given up meanwhile does not reach the upstream.
    if (proceed && !proceed()) {
        answer.abandoned = true;
        return answer;
    }
    // Has to precede the use of `signIn.initiator` below, which is dereferenced without a test.
    if (signIn.noDelegation) {
        answer.noDelegation = true;
        answer.detail = "the user delegated no credential to this host";
        return answer;
    }
    Initiator& initiator = *signIn.initiator;
    Result step = std::move(signIn.first);
    if (!Continues(step) && !step.Succeeded()) {
        answer.detail = step.status == Status::DelegationRefused
                            ? "the KDC does not let this host sign in upstream as the user "
                              "(DelegationRefused)"
                            : Why(step);
        answer.category = step.detail.category;
        return answer;
    }
    // Every leg travels on one connection: NTLM authenticates the connection.
    Connection connection(settings, tls.get());
    if (const beast::error_code ec = connection.Connect()) {
        answer.detail = "upstream unreachable: " + ec.message();
        return answer;
    }
    http::request<http::string_body> request = UpstreamRequest(forward, settings);
    // NTLM, for instance, takes two rounds here: the first token brings a 401 with a challenge,
    // Step turns that into the next token, and the second request brings the real answer.
    for (int leg = 0; leg < kMaxLegs; ++leg) {
        // The same request serves all legs, so the token of the leg before must be replaced, or
        // removed when there is none to send.
        if (!step.replyToken.empty()) {
            request.set(http::field::authorization, "Negotiate " + step.replyToken);
        } else {
            request.erase(http::field::authorization);
        }
        // Lives for one leg, and `challenge` points into it, so Step must consume the challenge
        // before the loop goes round.
        std::optional<http::response_parser<http::string_body>> parser;
        if (const beast::error_code ec = connection.Exchange(request, parser)) {
            answer.detail = "upstream: " + ec.message();
            return answer;
        }
        http::response<http::string_body>& response = parser->get();
        const std::string_view challenge = ChallengeToken(response);
        // All three are needed for another leg. A 401 that comes after the initiator has finished
        // is the upstream's answer and falls through to TakeAnswer.
        if (response.result_int() == 401 && !challenge.empty() && Continues(step)) {
            step = initiator.Step(challenge);
            if (!Continues(step) && !step.Succeeded()) {
                answer.detail = Why(step);
                return answer;
            }
            continue;
        }
        if (Continues(step)) {
            // A 401 without a token is passed on as the upstream's refusal. So is any other answer
            // without one when servicePrincipal is empty, since no proof of identity was asked
            // for.
            if (challenge.empty()) {
                // An upstream that serves without finishing the exchange proved nothing; with a
                // service name that is required.
                if (!settings.servicePrincipal.empty() && response.result_int() != 401) {
                    answer.detail = "upstream answered without its final token";
                    return answer;
                }
            } else {
                // The server's last token completes (and with Kerberos, proves) the exchange.
                step = initiator.Step(challenge);
                if (!step.Succeeded()) {
                    answer.detail = "upstream's final token refused: " + Why(step);
                    return answer;
                }
            }
        }
        // When the exchange did not complete, WWW-Authenticate stays in the answer.
        TakeAnswer(response, step.Succeeded(), answer);
        return answer;
    }
    // Reached when the sixth request, too, was answered with a challenge that called for another
    // leg.
    answer.detail = "upstream exchange took too many legs";
    return answer;
}

}  // namespace negauth::proxy
