// One client connection, plain or TLS: reads requests one at a time under deadlines, asks the
// RequestHandler what each gets, steps its Negotiate legs without waiting for a replay store,
// hands the tasks that may wait on a KDC or PAM to the worker pool under the KDC deadline,
// writes each response in one piece and keeps the connection alive. Everything a session does
// runs on its I/O thread; a store's answer and a pool task's result come back to that thread.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "proxy/BodyPipe.h"
#include "proxy/MessageFraming.h"
#include "proxy/NegotiateLeg.h"
#include "proxy/ServerContext.h"

namespace negauth::proxy {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

template <class Stream>
class Session : public Drainable, public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Stream stream, std::shared_ptr<ServerContext> context, IoThread& thread,
            std::string peer, std::size_t listener)
        : stream(std::move(stream)),
          context(std::move(context)),
          server(*this->context),
          listener(server.listeners.at(listener)),
          thread(thread),
          peer(std::move(peer)),
          deadline(this->stream.get_executor()) {}

    ~Session() {
        if (pipe) {
            pipe->Fail();
        }
        if (exchangeListed) {
            server.ledger.Settled(Id());
        }
        server.ledger.Close(peer);
        server.connections.fetch_sub(1, std::memory_order_relaxed);
    }

    void Drain() override {
        if (idle) {
            beast::get_lowest_layer(stream).cancel();
        }
    }

    void EvictIfIdle(std::chrono::steady_clock::duration age) override {
        if (idle && std::chrono::steady_clock::now() - idleSince >= age) {
            beast::get_lowest_layer(stream).cancel();
        }
    }

    void Start() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream).expires_after(server.options.headerTimeout);
            stream.async_handshake(net::ssl::stream_base::server,
                                   [self = this->shared_from_this()](beast::error_code ec) {
                                       if (!ec) {
                                           self->AwaitRequest();
                                       }
                                   });
        } else {
            AwaitRequest();
        }
    }

private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
    using Buffer = beast::basic_flat_buffer<WipingAllocator<char>>;
    using Parser = http::request_parser<http::string_body, WipingAllocator<char>>;
    using StreamParser = http::request_parser<http::buffer_body, WipingAllocator<char>>;

    // An idle connection waits for its next request's first bytes; from then on the headers
    // must arrive within the header deadline, so a client that trickles them is dropped.
    void AwaitRequest() {
        if (buffer.size() > 0) {
            ReadHeader();
            return;
        }
        if (server.draining.load(std::memory_order_relaxed)) {
            Shutdown();
            return;
        }
        beast::get_lowest_layer(stream).expires_after(server.options.idleTimeout);
        idle = true;
        idleSince = std::chrono::steady_clock::now();
        stream.async_read_some(buffer.prepare(kReadSize), [self = this->shared_from_this()](
                                                              beast::error_code ec, std::size_t n) {
            self->idle = false;
            if (ec) {
                return;
            }
            self->buffer.commit(n);
            self->ReadHeader();
        });
    }

    void ReadHeader() {
        started = std::chrono::steady_clock::now();
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(server.options.headerBudget));
        parser->body_limit(server.options.maxBody);
        beast::get_lowest_layer(stream).expires_after(server.options.headerTimeout);
        ParseHeader();
    }

    // The header is parsed here rather than by http::async_read_header so that a field too long
    // for Beast's fields (it raises std::length_error past 65,533 bytes) is answered 431 instead
    // of unwinding through the event loop.
    void ParseHeader() {
        beast::error_code ec;
        try {
            buffer.consume(parser->put(buffer.data(), ec));
        } catch (const std::length_error&) {
            ec = http::error::header_limit;
        }
        if (ec == http::error::need_more) {
            stream.async_read_some(
                buffer.prepare(kReadSize),
                [self = this->shared_from_this()](beast::error_code e, std::size_t n) {
                    if (e) {
                        self->OnHeader(e);
                        return;
                    }
                    self->buffer.commit(n);
                    self->ParseHeader();
                });
            return;
        }
        OnHeader(ec);
    }

    void OnHeader(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            Fail(431, "request headers too large");
            return;
        }
        if (ec == http::error::body_limit) {
            // A Content-Length over the limit: refused before a byte of the body is read.
            Fail(413, "request body too large");
            return;
        }
        if (ec) {
            // A deadline that passed, a closed connection or a request that is not HTTP: no
            // answer is owed.
            if (ec != beast::error::timeout && ec != net::error::eof &&
                ec != net::error::connection_reset && ec != net::ssl::error::stream_truncated) {
                Fail(400, "malformed request");
            }
            return;
        }
        if (const auto refusal = CheckFraming(parser->get())) {
            Fail(refusal->status, std::string(refusal->reason).c_str());
            return;
        }
        Decide();
    }

    // The request is decided from its head alone, before its body is read: a client that is
    // refused (no credentials, wrong ones, throttled) never gets to make the host hold a body.
    void Decide() {
        Request& request = parser->get();
        keepAlive = request.keep_alive();
        method.assign(request.method_string().data(), request.method_string().size());
        path.assign(request.target().data(), request.target().size());
        if (retries == 0 && !stepped) {
            requestId = server.NewRequestId();
        }
        protocol = request.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
        if (server.options.accessLogFormat == AccessLogFormat::Combined) {
            referer.assign(request[http::field::referer]);
            userAgent.assign(request[http::field::user_agent]);
        }
        carriedCredentials = request.count(http::field::authorization) > 0;
        Channel channel{peer, kTls, listener.tlsBindings, &(*listener.acceptors)[thread.index]};
        channel.listener = listener.index;
        channel.stepped = stepped ? &*stepped : nullptr;
        channel.asked = stepped ? &askedExchange : nullptr;
        Decision decision = server.handler.Handle(request, auth, channel);
        stepped.reset();
        askedExchange.reset();
        if (decision.step) {
            StepLeg(*decision.step, std::move(decision.asked));
            return;
        }
        TrackExchange();
        if (decision.retry) {
            Retry();
            return;
        }
        retries = 0;
        if (parser->is_done()) {
            Release();
            Act(std::move(decision));
            return;
        }
        if (decision.now) {
            // Answered without the body: a small one is read and dropped so that the connection
            // (and an NTLM exchange on it) lives on; a larger one is not read at all.
            const auto length = parser->content_length();
            if (length && *length <= kDrainLimit) {
                ReadBody(std::move(decision));
                return;
            }
            Release();
            keepAlive = false;
            decision.now->close = true;
            Respond(std::move(*decision.now));
            return;
        }
        beast::get_lowest_layer(stream).expires_after(server.options.bodyTimeout);
        if (beast::iequals(parser->get()[http::field::expect], "100-continue")) {
            // The client waits for leave to send its body (curl does, a second, for bodies over
            // 1 KB).
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto pending = std::make_shared<Decision>(std::move(decision));
            net::async_write(
                stream, net::buffer(kContinue.data(), kContinue.size()),
                [self = this->shared_from_this(), pending](beast::error_code e, std::size_t) {
                    if (!e) {
                        self->Receive(std::move(*pending));
                    }
                });
            return;
        }
        Receive(std::move(decision));
    }

    void Receive(Decision decision) {
        if (Streams()) {
            StreamBody(std::move(decision));
        } else {
            ReadBody(std::move(decision));
        }
    }

    // A large body for an upstream that takes it in one pass is relayed as it arrives. A small
    // one is read whole first, so that it can be sent again on a fresh connection, and so is
    // every body for an upstream that wants this host's own Negotiate, whose legs may each
    // carry it.
    bool Streams() const {
        const bool forwards =
            server.upstream ||
            std::any_of(server.locationUpstreams.begin(), server.locationUpstreams.end(),
                        [](const auto& upstream) { return upstream.has_value(); });
        if (!forwards || server.options.upstreamNegotiate) {
            return false;
        }
        const auto length = parser->content_length();
        return !length || *length > kStreamAbove;
    }

    // The task starts at once, and the body follows it through the pipe: the client is read
    // only while the pipe has room, so the upstream's pace is the client's.
    void StreamBody(Decision decision) {
        std::optional<std::uint64_t> length;
        if (const auto declared = parser->content_length()) {
            length = *declared;
        }
        pipe = std::make_shared<BodyPipe>(kPipeSize, length);
        streamParser.emplace(std::move(*parser));
        parser.reset();
        streamParser->body_limit(server.options.maxBody);
        chunk = std::make_unique<std::array<char, kReadSize>>();
        pumpStopped = false;
        decision.later->bodyStream = pipe;
        Submit(std::move(decision.later));
        Pump();
    }

    void Pump() {
        if (pumpStopped || !pipe) {
            EndPump();
            return;
        }
        const std::size_t room = std::min(pipe->Room(), chunk->size());
        if (room == 0) {
            auto executor = stream.get_executor();
            const bool waits = pipe->WhenRoom([self = this->shared_from_this(), executor] {
                net::post(executor, [self] { self->Pump(); });
            });
            if (!waits) {
                net::post(executor, [self = this->shared_from_this()] { self->Pump(); });
            }
            return;
        }
        auto& body = streamParser->get().body();
        body.data = chunk->data();
        body.size = room;
        body.more = true;
        beast::get_lowest_layer(stream).expires_after(server.options.bodyTimeout);
        pumping = true;
        http::async_read_some(stream, buffer, *streamParser,
                              [self = this->shared_from_this(), room](
                                  beast::error_code ec, std::size_t) { self->Pumped(ec, room); });
    }

    void Pumped(beast::error_code ec, std::size_t room) {
        pumping = false;
        if (pumpStopped) {
            EndPump();
            return;
        }
        if (ec == http::error::need_buffer) {
            ec = {};
        }
        const std::size_t got = room - streamParser->get().body().size;
        pipe->Push(chunk->data(), got);
        explicit_bzero(chunk->data(), got);
        if (ec) {
            pipe->Fail();
            if (ec == http::error::body_limit && awaitingTask) {
                // A chunked body that outgrew the limit: the upstream's side fails with it, and
                // its answer is dropped for this one.
                awaitingTask = false;
                deadline.cancel();
                Fail(413, "request body too large");
            }
            EndPump();
            return;
        }
        if (streamParser->is_done()) {
            pipe->Finish();
            EndPump();
            Release();
            return;
        }
        Pump();
    }

    // The body ended, or the answer went out before it did and the connection closes.
    void EndPump() {
        streamParser.reset();
        chunk.reset();
        pipe.reset();
        if (pumpStopped && shutdownAfterPump) {
            shutdownAfterPump = false;
            Shutdown();
        }
    }

    // The leg goes to the store's thread with the acceptor, so that the loop goes on serving its
    // other connections meanwhile; a store that answers at once (or none) gives the result
    // here, and the request is decided on it without a trip through the loop. The KDC deadline
    // bounds the wait, as it does a task's: a client answered 503 then is never answered again.
    // A verifier's question brings an exchange of its own, which goes back to it, not to the
    // connection.
    void StepLeg(std::string_view token, std::optional<Acceptor> asked) {
        stepsAsked = asked.has_value();
        std::optional<Acceptor>& from = stepsAsked ? asked : auth.exchange;
        auto leg = std::make_shared<NegotiateLeg>(std::move(*from), context);
        from.reset();
        TrackExchange();
        const std::uint64_t id = ++taskId;
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto executor = stream.get_executor();
        const bool now = NegotiateLeg::Step(
            leg, token,
            [weak, executor, id](std::shared_ptr<NegotiateLeg> answered) {
                // Without the connection the leg goes on its loop, at the handler's end.
                net::post(executor, [weak, id, answered = std::move(answered)] {
                    if (auto self = weak.lock()) {
                        self->Stepped(id, *answered);
                    }
                });
            },
            server.runtime.checks);
        if (now) {
            Resume(*leg);
            return;
        }
        awaitingTask = true;
        deadline.expires_after(server.options.kdcDeadline);
        deadline.async_wait([self = this->shared_from_this(), id](beast::error_code ec) {
            if (!ec && self->taskId == id && self->awaitingTask) {
                self->awaitingTask = false;
                self->Release();
                self->keepAlive = false;
                Reply late = RequestHandler::Unavailable("the replay store did not answer in time");
                late.authorityDown = true;
                late.close = true;
                self->Respond(std::move(late));
            }
        });
    }

    void Stepped(std::uint64_t id, NegotiateLeg& leg) {
        if (id != taskId || !awaitingTask) {
            return;  // answered 503 already; the leg goes with its handler
        }
        awaitingTask = false;
        deadline.cancel();
        Resume(leg);
    }

    // The request is read again, with the leg's result to judge.
    void Resume(NegotiateLeg& leg) {
        stepped = leg.Finish(stepsAsked ? askedExchange : auth.exchange);
        Decide();
    }

    // An exchange left unfinished is listed with the process's ledger, which may ask for it
    // back when a client holds too many; one that ended is struck off.
    void TrackExchange() {
        const bool pending = auth.exchange.has_value();
        if (pending == exchangeListed) {
            return;
        }
        exchangeListed = pending;
        if (!pending) {
            server.ledger.Settled(Id());
            return;
        }
        const std::uint64_t generation = ++exchangeGeneration;
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto executor = stream.get_executor();
        server.ledger.Pending(Id(), peer, [weak, executor, generation] {
            net::post(executor, [weak, generation] {
                if (auto self = weak.lock()) {
                    self->DropExchange(generation);
                }
            });
        });
    }

    // The ledger let this connection's exchange go: the acceptor's state goes with it, and an
    // idle connection, which has nothing else, with that.
    void DropExchange(std::uint64_t generation) {
        if (generation != exchangeGeneration || !exchangeListed) {
            return;  // that exchange ended already; this one is listed anew
        }
        exchangeListed = false;
        auth.exchange.reset();
        if (idle) {
            beast::get_lowest_layer(stream).cancel();
        }
    }

    std::uint64_t Id() const noexcept { return reinterpret_cast<std::uintptr_t>(this); }

    // The guessing budget's places are held by checks in flight: ask again once they may have
    // ended, each time a little later, and no longer than a logon may take.
    void Retry() {
        beast::get_lowest_layer(stream).expires_never();
        const auto wait = std::chrono::milliseconds(std::min(10 << std::min(retries, 5), 250));
        if (retries == 0) {
            retryingSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - retryingSince > server.options.kdcDeadline) {
            retries = 0;
            Release();
            keepAlive = false;
            Reply busy = RequestHandler::Unavailable("too many logons in progress; try again");
            busy.close = true;
            Respond(std::move(busy));
            return;
        }
        ++retries;
        deadline.expires_after(wait);
        deadline.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->Decide();
            }
        });
    }

    void ReadBody(Decision decision) {
        beast::get_lowest_layer(stream).expires_after(server.options.bodyTimeout);
        auto pending = std::make_shared<Decision>(std::move(decision));
        http::async_read(
            stream, buffer, *parser,
            [self = this->shared_from_this(), pending](beast::error_code e, std::size_t) {
                if (e == http::error::body_limit) {
                    self->Fail(413, "request body too large");
                    return;
                }
                if (e) {
                    return;
                }
                if (pending->later) {
                    pending->later->body = std::move(self->parser->get().body());
                }
                self->Release();
                self->Act(std::move(*pending));
            });
    }

    // The request's fields are wiped as they go, and the bytes it arrived in with them.
    void Release() {
        beast::get_lowest_layer(stream).expires_never();
        parser.reset();
        if (carriedCredentials) {
            WipeConsumedInput();
        }
    }

    void Act(Decision decision) {
        if (decision.now) {
            Respond(std::move(*decision.now));
            return;
        }
        Submit(std::move(decision.later));
    }

    // The buffer's consumed bytes stay in its storage: wipe them, moving what the client has
    // already sent of its next request to a fresh buffer.
    void WipeConsumedInput() {
        if (buffer.size() == 0) {
            const auto storage = buffer.prepare(buffer.capacity());
            explicit_bzero(storage.data(), storage.size());
            return;
        }
        Buffer rest;
        const auto pending = buffer.data();
        net::buffer_copy(rest.prepare(pending.size()), pending);
        rest.commit(pending.size());
        buffer = std::move(rest);  // the old storage is wiped as it is released
    }

    void Submit(std::unique_ptr<Task> task) {
        const std::uint64_t id = ++taskId;
        std::shared_ptr<Task> shared(std::move(task));
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto executor = stream.get_executor();
        // The task runs on the handler of this connection's settings: they stay while it runs,
        // even when the connection is gone and a reload replaced them.
        WorkerPool& pool = shared->logon ? server.logons : server.pool;
        const bool queued = pool.Submit(
            [shared, weak, executor, id, keep = context] {
                // A task whose client was answered while it queued is never started.
                if (shared->Abandoned()) {
                    return;
                }
                auto reply = std::make_shared<Reply>(shared->work(*shared));
                // What the task held (credentials, the request's copy) goes with it, here.
                shared->work = nullptr;
                net::post(executor, [shared, reply, weak, id] {
                    if (auto self = weak.lock()) {
                        self->Finished(id, *shared, std::move(*reply));
                    }
                });
            },
            shared->trusted);
        if (!queued) {
            Respond(RequestHandler::Unavailable("the host is too busy; try again"));
            return;
        }
        deadline.expires_after(server.options.kdcDeadline);
        deadline.async_wait([self = this->shared_from_this(), id, shared](beast::error_code ec) {
            // Past the KDC, the upstream's own timeouts bound what is left. Abandon wins only
            // while the task has not gone past the KDC, and a task that lost can no longer
            // forward: a client answered 503 is never served behind its back.
            if (!ec && self->taskId == id && self->awaitingTask && shared->Abandon()) {
                self->awaitingTask = false;
                Reply late = RequestHandler::Unavailable(
                    "the authentication service did not answer in time");
                late.authorityDown = true;
                self->Respond(std::move(late));
            }
        });
        awaitingTask = true;
    }

    void Finished(std::uint64_t id, Task& task, Reply reply) {
        if (id != taskId || !awaitingTask) {
            return;  // answered 503 already; the result is dropped
        }
        awaitingTask = false;
        deadline.cancel();
        if (task.tookConnection) {
            auth = std::move(task.connection);
            TrackExchange();
        }
        Respond(std::move(reply));
    }

    void Fail(int status, const char* reason) {
        Reply reply;
        reply.status = status;
        reply.refusal = reason;
        reply.body = std::string(reason) + "\n";
        reply.close = true;
        keepAlive = false;
        requestId = server.NewRequestId();
        referer.clear();
        userAgent.clear();
        if (parser) {
            method.assign(parser->get().method_string().data(),
                          parser->get().method_string().size());
            path.assign(parser->get().target().data(), parser->get().target().size());
            parser.reset();
        }
        WipeConsumedInput();
        Respond(std::move(reply));
    }

    void Respond(Reply reply) {
        if (pipe) {
            // Answered before the whole body came: the rest is not read, nor the connection kept.
            pipe->Leave();
            pumpStopped = true;
            keepAlive = false;
            reply.close = true;
        }
        if (!reply.refusal.empty()) {
            server.errorLog.Refusal(requestId, peer, method, path, reply.status, reply.refusal);
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        Count(reply, took.count() / 1000);
        server.accessLog.Record({method, path, reply.status, reply.scheme, reply.user, reply.domain,
                                 reply.mutual, MechanismField(reply.mechanism), reply.bound, peer,
                                 requestId, protocol, referer, userAgent, reply.body.size(),
                                 took.count(), reply.upstreamStatus});
        response.clear();
        response.body().clear();
        response.version(11);
        response.result(static_cast<unsigned>(reply.status));
        for (const auto& [name, value] : reply.headers) {
            response.insert(name, value);
        }
        if (!reply.contentType.empty()) {
            response.set(http::field::content_type, reply.contentType);
        }
        response.body() = std::move(reply.body);
        const bool keep =
            keepAlive && !reply.close && !server.draining.load(std::memory_order_relaxed);
        response.keep_alive(keep);
        response.prepare_payload();
        if (method == "HEAD") {
            // The length of what GET would send, and no body.
            const std::size_t length = response.body().size();
            response.body().clear();
            response.content_length(length);
        }
        beast::get_lowest_layer(stream).expires_after(server.options.bodyTimeout);
        http::async_write(
            stream, response,
            [self = this->shared_from_this(), keep](beast::error_code ec, std::size_t) {
                if (ec) {
                    return;
                }
                if (keep) {
                    self->AwaitRequest();
                } else if (self->pumping) {
                    self->shutdownAfterPump = true;  // once the body's last read is back
                } else {
                    self->Shutdown();
                }
            });
    }

    void Shutdown() {
        beast::error_code ec;
        if constexpr (kTls) {
            beast::get_lowest_layer(stream).expires_after(server.options.headerTimeout);
            stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
            // A lingering close: closed with unread bytes (a body that was refused), the socket
            // would send a reset that can destroy the answer before the client reads it. What
            // still comes is read and dropped, for a short while only.
            beast::get_lowest_layer(stream).expires_after(kLinger);
            Linger();
        }
    }

    void Linger() {
        thread_local std::array<char, 16 * 1024> discard;
        stream.async_read_some(net::buffer(discard), [self = this->shared_from_this()](
                                                         beast::error_code ec, std::size_t n) {
            explicit_bzero(discard.data(), n);
            if (!ec) {
                self->Linger();
            }
        });
    }

    void Count(const Reply& reply, double seconds) const {
        Metrics& metrics = server.runtime.metrics;
        metrics.Answered(seconds);
        if (reply.authorityDown) {
            metrics.AuthorityUnreachable();
        }
        const std::string_view mechanism =
            reply.scheme == "Basic" ? std::string_view("Basic") : MechanismField(reply.mechanism);
        if (reply.cookie != CookieUse::None) {
            metrics.Cookie(reply.cookie);
        }
        if (!reply.user.empty() && !reply.bound && reply.cookie != CookieUse::Accepted) {
            metrics.SignIn(mechanism, Metrics::Outcome::Success);
        } else if (reply.authorityDown) {
            metrics.SignIn(mechanism, Metrics::Outcome::Unavailable);
        } else if (!reply.refusal.empty() && reply.status >= 400 && reply.status < 500) {
            metrics.SignIn(mechanism, Metrics::Outcome::Refused);
        }
    }

    static std::string_view MechanismField(Mechanism mechanism) {
        switch (mechanism) {
            case Mechanism::Kerberos:
                return "Kerberos";
            case Mechanism::Ntlm:
                return "NTLM";
            case Mechanism::Other:
                return "other";
            case Mechanism::None:
                break;
        }
        return "";
    }

    static constexpr std::size_t kReadSize = 16 * 1024;
    static constexpr std::uint64_t kDrainLimit = 64 * 1024;
    static constexpr std::uint64_t kStreamAbove = 64 * 1024;
    static constexpr std::size_t kPipeSize = 64 * 1024;
    static constexpr std::chrono::seconds kLinger{2};

    Stream stream;
    const std::shared_ptr<ServerContext> context;
    ServerContext& server;
    const ListenerContext& listener;  // the one this connection came in on
    IoThread& thread;
    const std::string peer;
    net::steady_timer deadline;
    Buffer buffer;
    std::optional<Parser> parser;
    std::optional<StreamParser> streamParser;  // a streamed body's, once its head was decided
    std::shared_ptr<BodyPipe> pipe;
    std::unique_ptr<std::array<char, kReadSize>> chunk;
    bool pumping = false;  // a read of the streamed body is in flight
    bool pumpStopped = false;
    bool shutdownAfterPump = false;
    ConnectionAuth auth;
    std::optional<Result> stepped;          // the leg's result, for the request's second reading
    std::optional<Acceptor> askedExchange;  // and a verifier's question's own exchange
    bool stepsAsked = false;                // the leg under way is such a question's
    http::response<http::string_body> response;
    std::string method;
    std::string path;
    std::string requestId;
    std::string_view protocol = "HTTP/1.1";
    std::string referer;  // kept for the combined access log alone
    std::string userAgent;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool keepAlive = false;
    bool carriedCredentials = false;
    int retries = 0;
    std::chrono::steady_clock::time_point retryingSince;
    bool idle = false;  // waiting for a request's first bytes: a drain closes it at once
    std::chrono::steady_clock::time_point idleSince;
    bool exchangeListed = false;  // the ledger lists this connection's unfinished exchange
    std::uint64_t exchangeGeneration = 0;
    bool awaitingTask = false;  // a pool task's result, or a store's answer to a leg
    std::uint64_t taskId = 0;
};

}  // namespace negauth::proxy
